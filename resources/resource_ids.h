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

/* The editor's images (PNG data, RT_RCDATA); editor/embedded_images.h lists their sizes and roles. */
#define VEXLO_IDR_PANEL 49310
#define VEXLO_IDR_KNOB_ALBEDO 49311
#define VEXLO_IDR_KNOB_NORMAL 49312
#define VEXLO_IDR_VALUE_RING 49313
#define VEXLO_IDR_LAMP_OFF 49314
#define VEXLO_IDR_LAMP_ON 49315
#define VEXLO_IDR_KNOB_MATERIAL 49316
#define VEXLO_IDR_KNOB_LIGHTING 49317
