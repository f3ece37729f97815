/* Control ids of the main dialog; included by the dialog template and by the code. */
#ifndef QUORVANE_CONTROL_IDS_H
#define QUORVANE_CONTROL_IDS_H

#define IDC_LOAD 200
#define IDC_SAVE 201
#define IDC_QUIT 202
#define IDC_BOOT_LABEL 250
#define IDC_START_LABEL 251
#define IDC_QUIT_LABEL 252
#define IDC_STEP2_TEXT 253
#define IDC_STEP2_GROUP 254
#define IDC_FRAME_BOOT 300
#define IDC_FRAME_START1 310
#define IDC_FRAME_START2 311
#define IDC_FRAME_START3 312
#define IDC_FRAME_START4 313
#define IDC_FRAME_START5 314
#define IDC_FRAME_START6 315
#define IDC_FRAME_QUIT1 320
#define IDC_FRAME_QUIT2 321
#define IDC_FRAME_QUIT3 322
#define IDC_FRAME_QUIT4 323
#define IDC_FRAME_QUIT5 324
#define IDC_FRAME_QUIT6 325
#define IDC_FRAME_QUIT7 326
#define IDC_FRAME_QUIT8 327

#endif
