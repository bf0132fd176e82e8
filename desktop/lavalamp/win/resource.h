// Resource identifiers shared by lavalamp's code and its resource script.
#pragma once

#define IDS_DESCRIPTION 1
#define IDS_ABOUTBOX 101
#define IDD_ABOUTBOX 100
#define IDD_CONFIG 102
#define IDI_LAVALAMP 128
#define IDC_LAVALAMP 129
#define IDB_TILES 131

#define IDC_PREVIEW 1006
#define IDC_SPEED 1008

// The About item lavalamp adds to the configuration dialog's system menu.
#define IDM_ABOUTBOX 0x0010
