#pragma once
// Resource and control ids of the destination folder dialog, shared by the resource script and
// the code. Plain defines, so that the resource compiler reads them too.
#define IDD_FOLDER_DIALOG 129
#define IDC_FOLDER_EDIT 1000
#define IDC_BROWSE_BUTTON 1001
#define IDC_DESCRIPTION 1002
#define IDC_FOLDER_LABEL 1003
#define IDI_PROGRAM_ICON 130
#define IDI_SMALL_ICON 131
