/* Resource and control ids of the plug-in module. Read by the resource compiler and by C++. */
#pragma once

#define VEXLO_IDD_REPORT 9200
#define VEXLO_IDC_REPORT_PRIVATE_FORM 9201
#define VEXLO_IDC_REPORT_PUBLIC_ISSUE 9202
#define VEXLO_IDC_REPORT_CONSENT 9204
#define VEXLO_IDC_REPORT_COPY 9205
#define VEXLO_IDC_REPORT_PREVIEW 9206
#define VEXLO_IDC_REPORT_STATUS 9207
#define VEXLO_IDC_REPORT_EMAIL 9208
