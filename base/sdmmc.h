// SD, MMC and SDIO protocol facts: command indices, response and card-status
// bits, the operating-condition register, the CSD, CID and EXT_CSD fields,
// SWITCH_FUNC's status block, the speed tables of the CSD, and the SDIO
// common registers and card information tuples. One home for the card
// driver and the card model, so the two cannot disagree on a bit.
#pragma once

#include <cstdint>

// ---- Commands (index of the command token) --------------------------------------------------
constexpr uint32_t SDMMC_CMD_GO_IDLE_STATE = 0;          // CMD0
constexpr uint32_t SDMMC_CMD_SEND_OP_COND = 1;           // CMD1 (MMC)
constexpr uint32_t SDMMC_CMD_ALL_SEND_CID = 2;           // CMD2
constexpr uint32_t SDMMC_CMD_SEND_RELATIVE_ADDR = 3;     // CMD3 (SD: the card publishes its RCA)
constexpr uint32_t SDMMC_CMD_SET_RELATIVE_ADDR = 3;      // CMD3 (MMC: the host assigns it)
constexpr uint32_t SDMMC_CMD_SET_DSR = 4;                // CMD4
constexpr uint32_t SDMMC_CMD_IO_SEND_OP_COND = 5;        // CMD5 (SDIO)
constexpr uint32_t SDMMC_CMD_SWITCH = 6;                 // CMD6 (MMC: write an EXT_CSD byte)
constexpr uint32_t SDMMC_CMD_SWITCH_FUNC = 6;            // CMD6 (SD: check or switch a function)
constexpr uint32_t SDMMC_CMD_SELECT_CARD = 7;            // CMD7
constexpr uint32_t SDMMC_CMD_SEND_IF_COND = 8;           // CMD8 (SD)
constexpr uint32_t SDMMC_CMD_SEND_EXT_CSD = 8;           // CMD8 (MMC)
constexpr uint32_t SDMMC_CMD_SEND_CSD = 9;               // CMD9
constexpr uint32_t SDMMC_CMD_SEND_CID = 10;              // CMD10
constexpr uint32_t SDMMC_CMD_STOP_TRANSMISSION = 12;     // CMD12
constexpr uint32_t SDMMC_CMD_SEND_STATUS = 13;           // CMD13
constexpr uint32_t SDMMC_CMD_BUSTEST_R = 14;             // CMD14 (MMC)
constexpr uint32_t SDMMC_CMD_GO_INACTIVE_STATE = 15;     // CMD15
constexpr uint32_t SDMMC_CMD_SET_BLOCKLEN = 16;          // CMD16
constexpr uint32_t SDMMC_CMD_READ_SINGLE_BLOCK = 17;     // CMD17
constexpr uint32_t SDMMC_CMD_READ_MULTIPLE_BLOCK = 18;   // CMD18
constexpr uint32_t SDMMC_CMD_BUSTEST_W = 19;             // CMD19 (MMC)
constexpr uint32_t SDMMC_CMD_SET_BLOCK_COUNT = 23;       // CMD23 (MMC)
constexpr uint32_t SDMMC_CMD_WRITE_BLOCK = 24;           // CMD24
constexpr uint32_t SDMMC_CMD_WRITE_MULTIPLE_BLOCK = 25;  // CMD25
constexpr uint32_t SDMMC_CMD_PROGRAM_CSD = 27;           // CMD27
constexpr uint32_t SDMMC_CMD_SET_WRITE_PROT = 28;        // CMD28
constexpr uint32_t SDMMC_CMD_CLR_WRITE_PROT = 29;        // CMD29
constexpr uint32_t SDMMC_CMD_SEND_WRITE_PROT = 30;       // CMD30
constexpr uint32_t SDMMC_CMD_ERASE_WR_BLK_START = 32;    // CMD32 (SD)
constexpr uint32_t SDMMC_CMD_ERASE_WR_BLK_END = 33;      // CMD33 (SD)
constexpr uint32_t SDMMC_CMD_ERASE_GROUP_START = 35;     // CMD35 (MMC)
constexpr uint32_t SDMMC_CMD_ERASE_GROUP_END = 36;       // CMD36 (MMC)
constexpr uint32_t SDMMC_CMD_IO_RW_DIRECT = 52;          // CMD52 (SDIO)
constexpr uint32_t SDMMC_CMD_IO_RW_EXTENDED = 53;        // CMD53 (SDIO)
constexpr uint32_t SDMMC_CMD_APP_CMD = 55;               // CMD55: the next command is an ACMD

// Application commands (sent after CMD55).
constexpr uint32_t SDMMC_ACMD_SET_BUS_WIDTH = 6;
constexpr uint32_t SDMMC_ACMD_SD_STATUS = 13;
constexpr uint32_t SDMMC_ACMD_SEND_NUM_WR_BLOCKS = 22;
constexpr uint32_t SDMMC_ACMD_SET_WR_BLK_ERASE_COUNT = 23;
constexpr uint32_t SDMMC_ACMD_SD_SEND_OP_COND = 41;
constexpr uint32_t SDMMC_ACMD_SET_CLR_CARD_DETECT = 42;
constexpr uint32_t SDMMC_ACMD_SEND_SCR = 51;

constexpr uint32_t SDMMC_RCA_SHIFT = 16;      // the RCA in arguments and in R6
constexpr uint32_t SDMMC_ACMD6_BUS_4BIT = 2;  // SET_BUS_WIDTH argument for 4 bits

// ---- R1 card status ---------------------------------------------------------------------------
constexpr uint32_t SDMMC_R1_OUT_OF_RANGE = 1u << 31;
constexpr uint32_t SDMMC_R1_ADDRESS_ERROR = 1u << 30;
constexpr uint32_t SDMMC_R1_BLOCK_LEN_ERROR = 1u << 29;
constexpr uint32_t SDMMC_R1_ERASE_SEQ_ERROR = 1u << 28;
constexpr uint32_t SDMMC_R1_ERASE_PARAM = 1u << 27;
constexpr uint32_t SDMMC_R1_WP_VIOLATION = 1u << 26;
constexpr uint32_t SDMMC_R1_CARD_IS_LOCKED = 1u << 25;
constexpr uint32_t SDMMC_R1_LOCK_UNLOCK_FAILED = 1u << 24;
constexpr uint32_t SDMMC_R1_COM_CRC_ERROR = 1u << 23;
constexpr uint32_t SDMMC_R1_ILLEGAL_COMMAND = 1u << 22;
constexpr uint32_t SDMMC_R1_CARD_ECC_FAILED = 1u << 21;
constexpr uint32_t SDMMC_R1_CC_ERROR = 1u << 20;
constexpr uint32_t SDMMC_R1_ERROR = 1u << 19;
constexpr uint32_t SDMMC_R1_CSD_OVERWRITE = 1u << 16;
constexpr uint32_t SDMMC_R1_WP_ERASE_SKIP = 1u << 15;
constexpr uint32_t SDMMC_R1_CARD_ECC_DISABLED = 1u << 14;
constexpr uint32_t SDMMC_R1_ERASE_RESET = 1u << 13;
constexpr uint32_t SDMMC_R1_ERROR_BITS = 0xffffe000u;  // bits 31..13
constexpr uint32_t SDMMC_R1_STATE_SHIFT = 9;           // CURRENT_STATE, bits 9-12
constexpr uint32_t SDMMC_R1_STATE_MASK = 0xfu << SDMMC_R1_STATE_SHIFT;
constexpr uint32_t SDMMC_R1_READY_FOR_DATA = 1u << 8;
constexpr uint32_t SDMMC_R1_SWITCH_ERROR = 1u << 7;  // MMC: a SWITCH was refused
constexpr uint32_t SDMMC_R1_APP_CMD = 1u << 5;

// CURRENT_STATE values.
constexpr uint32_t SDMMC_STATE_IDLE = 0;
constexpr uint32_t SDMMC_STATE_READY = 1;
constexpr uint32_t SDMMC_STATE_IDENT = 2;
constexpr uint32_t SDMMC_STATE_STBY = 3;
constexpr uint32_t SDMMC_STATE_TRAN = 4;
constexpr uint32_t SDMMC_STATE_DATA = 5;
constexpr uint32_t SDMMC_STATE_RCV = 6;
constexpr uint32_t SDMMC_STATE_PRG = 7;
constexpr uint32_t SDMMC_STATE_DIS = 8;
constexpr uint32_t SDMMC_STATE_BTST = 9;  // MMC bus test

// R6 (CMD3 of an SD card): the RCA in bits 16-31 and these status bits
// packed into bits 0-15.
constexpr uint32_t SDMMC_R6_COM_CRC_ERROR = 1u << 15;    // R1 bit 23
constexpr uint32_t SDMMC_R6_ILLEGAL_COMMAND = 1u << 14;  // R1 bit 22
constexpr uint32_t SDMMC_R6_ERROR = 1u << 13;            // R1 bit 19
constexpr uint32_t SDMMC_R6_STATUS_LOW = 0x1fffu;        // R1 bits 0-12 as they are

// ---- Operating conditions -----------------------------------------------------------------------
constexpr uint32_t SDMMC_OCR_BUSY = 1u << 31;             // set: power-up finished
constexpr uint32_t SDMMC_OCR_HCS = 1u << 30;              // SD: high capacity (host: supported)
constexpr uint32_t SDMMC_OCR_SECTOR_MODE = 1u << 30;      // MMC: sector addressing
constexpr uint32_t SDMMC_OCR_VOLTAGE_MASK = 0x00ffffffu;  // voltage window, bits 0-23
constexpr uint32_t SDMMC_OCR_27_36 = 0x00ff8000u;         // 2.7-3.6 V
constexpr uint32_t SDMMC_OCR_VDD_BITS = 24;

// R7 (SEND_IF_COND): the voltage accepted and the echoed check pattern.
constexpr uint32_t SD_IF_COND_VHS_SHIFT = 8;  // bits 8-11
constexpr uint32_t SD_IF_COND_VHS_MASK = 0xfu << SD_IF_COND_VHS_SHIFT;
constexpr uint32_t SD_IF_COND_VHS_27_36 = 1;  // 2.7-3.6 V
constexpr uint32_t SD_IF_COND_PATTERN_MASK = 0xffu;
constexpr uint32_t SD_IF_COND_PATTERN = 0xaa;
constexpr uint32_t SD_IF_COND_ARG = SD_IF_COND_VHS_27_36 << SD_IF_COND_VHS_SHIFT | SD_IF_COND_PATTERN;

// R4 (IO_SEND_OP_COND).
constexpr uint32_t SDIO_R4_READY = 1u << 31;
constexpr uint32_t SDIO_R4_NFUNC_SHIFT = 28;  // bits 28-30: number of I/O functions
constexpr uint32_t SDIO_R4_NFUNC_MASK = 7;
constexpr uint32_t SDIO_R4_MEMORY = 1u << 27;  // memory present (combo card)

// R5 (IO_RW_DIRECT, IO_RW_EXTENDED): response flags in bits 8-15, data in 0-7.
constexpr uint8_t SDIO_R5_COM_CRC_ERROR = 0x80;
constexpr uint8_t SDIO_R5_ILLEGAL_COMMAND = 0x40;
constexpr uint8_t SDIO_R5_STATE_CMD = 0x10;  // IO_CURRENT_STATE: command state
constexpr uint8_t SDIO_R5_STATE_TRN = 0x20;  // IO_CURRENT_STATE: transfer state
constexpr uint8_t SDIO_R5_ERROR = 0x08;
constexpr uint8_t SDIO_R5_FUNCTION_NUMBER = 0x02;
constexpr uint8_t SDIO_R5_OUT_OF_RANGE = 0x01;
constexpr uint8_t SDIO_R5_ERRORS = SDIO_R5_COM_CRC_ERROR | SDIO_R5_ILLEGAL_COMMAND | SDIO_R5_ERROR |
                                   SDIO_R5_FUNCTION_NUMBER | SDIO_R5_OUT_OF_RANGE;
constexpr uint32_t SDIO_R5_FLAGS_SHIFT = 8;

// CMD52 and CMD53 arguments.
constexpr uint32_t SDIO_ARG_WRITE = 1u << 31;  // R/W flag
constexpr uint32_t SDIO_ARG_FN_SHIFT = 28;     // function number, bits 28-30
constexpr uint32_t SDIO_ARG_FN_MASK = 7;
constexpr uint32_t SDIO_ARG_RAW = 1u << 27;         // CMD52: read after write
constexpr uint32_t SDIO_ARG_BLOCK_MODE = 1u << 27;  // CMD53: count in blocks
constexpr uint32_t SDIO_ARG_INCREMENT = 1u << 26;   // CMD53: incrementing address
constexpr uint32_t SDIO_ARG_ADDR_SHIFT = 9;         // register address, bits 9-25
constexpr uint32_t SDIO_ARG_ADDR_MASK = 0x1ffffu;
constexpr uint32_t SDIO_ARG_DATA_MASK = 0xffu;    // CMD52: the byte written
constexpr uint32_t SDIO_ARG_COUNT_MASK = 0x1ffu;  // CMD53: byte or block count

// ---- MMC SWITCH (CMD6) and EXT_CSD ------------------------------------------------------------
constexpr uint32_t MMC_SWITCH_ACCESS_SHIFT = 24;  // access mode, bits 24-25
constexpr uint32_t MMC_SWITCH_ACCESS_WRITE_BYTE = 3;
constexpr uint32_t MMC_SWITCH_INDEX_SHIFT = 16;  // EXT_CSD byte, bits 16-23
constexpr uint32_t MMC_SWITCH_VALUE_SHIFT = 8;   // the value, bits 8-15

constexpr uint32_t EXT_CSD_SIZE = 512;
constexpr uint32_t EXT_CSD_BUS_WIDTH = 183;  // 0 1 bit, 1 4 bits, 2 8 bits
constexpr uint32_t EXT_CSD_HS_TIMING = 185;  // 1: high-speed timing
constexpr uint32_t EXT_CSD_REV = 192;
constexpr uint32_t EXT_CSD_STRUCTURE = 194;
constexpr uint32_t EXT_CSD_CARD_TYPE = 196;
constexpr uint32_t EXT_CSD_SEC_COUNT = 212;  // 32-bit little-endian sector count
constexpr uint8_t EXT_CSD_BUS_WIDTH_1 = 0;
constexpr uint8_t EXT_CSD_BUS_WIDTH_4 = 1;
constexpr uint8_t EXT_CSD_BUS_WIDTH_8 = 2;
constexpr uint8_t EXT_CSD_CARD_TYPE_26 = 0x01;  // 26 MHz
constexpr uint8_t EXT_CSD_CARD_TYPE_52 = 0x02;  // 52 MHz

// MMC bus test (CMD19 then CMD14): the card returns the pattern inverted.
constexpr uint8_t MMC_BUSTEST_PATTERN = 0x5a;
constexpr uint8_t MMC_BUSTEST_ANSWER = 0xa5;

// ---- SD SWITCH_FUNC (CMD6) -----------------------------------------------------------------
constexpr uint32_t SD_SWITCH_MODE_SET = 1u << 31;        // clear: check mode
constexpr uint32_t SD_SWITCH_GROUPS_KEEP = 0x00ffff00u;  // groups 3-6: no change
constexpr uint32_t SD_SWITCH_GROUP2_SHIFT = 4;
constexpr uint32_t SD_SWITCH_GROUP_MASK = 0xf;
constexpr uint8_t SD_SWITCH_FUNC_DEFAULT = 0;
constexpr uint8_t SD_SWITCH_FUNC_HIGH_SPEED = 1;  // group 1, function 1
constexpr uint8_t SD_SWITCH_NO_CHANGE = 0xf;      // argument: keep; result: cannot switch
constexpr uint32_t SD_SWITCH_STATUS_LEN = 64;

// Byte offsets in the 64-byte big-endian switch status; groups 1-6.
constexpr uint32_t SD_SWITCH_MAX_CURRENT = 0;                                               // 16-bit
constexpr uint32_t sd_switch_support_at(int group) { return 2 + 2 * uint32_t(6 - group); }  // 16-bit
constexpr uint32_t sd_switch_busy_at(int group) { return 18 + 2 * uint32_t(6 - group); }    // 16-bit
// Results: one nibble per group, group 6 in the high nibble of byte 14 to
// group 1 in the low nibble of byte 16.
constexpr uint32_t sd_switch_result_at(int group) { return 14 + uint32_t(6 - group) / 2; }
constexpr uint32_t sd_switch_result_shift(int group) { return (6 - group) % 2 ? 0 : 4; }
constexpr uint32_t SD_SWITCH_VERSION = 17;  // data structure version

// ---- CSD and CID fields -------------------------------------------------------------------------
// A field of a 128-bit register: its lowest bit and its width.
struct sdmmc_field {
  uint8_t start;
  uint8_t width;
};

constexpr sdmmc_field CSD_STRUCTURE = {126, 2};
constexpr sdmmc_field CSD_SPEC_VERS = {122, 4};  // MMC
constexpr sdmmc_field CSD_TAAC = {112, 8};
constexpr sdmmc_field CSD_NSAC = {104, 8};
constexpr sdmmc_field CSD_TRAN_SPEED = {96, 8};
constexpr sdmmc_field CSD_CCC = {84, 12};
constexpr sdmmc_field CSD_READ_BL_LEN = {80, 4};
constexpr sdmmc_field CSD_READ_BL_PARTIAL = {79, 1};
constexpr sdmmc_field CSD_WRITE_BLK_MISALIGN = {78, 1};
constexpr sdmmc_field CSD_READ_BLK_MISALIGN = {77, 1};
constexpr sdmmc_field CSD_DSR_IMP = {76, 1};
constexpr sdmmc_field CSD_C_SIZE = {62, 12};   // CSD 1.0
constexpr sdmmc_field CSD2_C_SIZE = {48, 22};  // SD CSD 2.0
constexpr sdmmc_field CSD_VDD_R_CURR_MIN = {59, 3};
constexpr sdmmc_field CSD_VDD_R_CURR_MAX = {56, 3};
constexpr sdmmc_field CSD_VDD_W_CURR_MIN = {53, 3};
constexpr sdmmc_field CSD_VDD_W_CURR_MAX = {50, 3};
constexpr sdmmc_field CSD_C_SIZE_MULT = {47, 3};
constexpr sdmmc_field CSD_ERASE_BLK_EN = {46, 1};  // SD
constexpr sdmmc_field CSD_SECTOR_SIZE = {39, 7};   // SD
constexpr sdmmc_field CSD_WP_GRP_SIZE = {32, 7};   // SD
constexpr sdmmc_field MMC_CSD_ERASE_GRP_SIZE = {42, 5};
constexpr sdmmc_field MMC_CSD_ERASE_GRP_MULT = {37, 5};
constexpr sdmmc_field MMC_CSD_WP_GRP_SIZE = {32, 5};
constexpr sdmmc_field CSD_WP_GRP_ENABLE = {31, 1};
constexpr sdmmc_field CSD_R2W_FACTOR = {26, 3};
constexpr sdmmc_field CSD_WRITE_BL_LEN = {22, 4};
constexpr sdmmc_field CSD_WRITE_BL_PARTIAL = {21, 1};
constexpr sdmmc_field CSD_FILE_FORMAT_GRP = {15, 1};
constexpr sdmmc_field CSD_COPY = {14, 1};
constexpr sdmmc_field CSD_PERM_WRITE_PROTECT = {13, 1};
constexpr sdmmc_field CSD_TMP_WRITE_PROTECT = {12, 1};
constexpr sdmmc_field CSD_FILE_FORMAT = {10, 2};
constexpr uint32_t CSD_STRUCTURE_SD_V2 = 1;         // SD: CSD version 2.0
constexpr uint32_t CSD_STRUCTURE_MMC = 2;           // MMC: CSD version 1.2
constexpr uint32_t CSD2_C_SIZE_UNIT = 512u * 1024;  // bytes per C_SIZE + 1 of CSD 2.0

constexpr sdmmc_field CID_MID = {120, 8};
constexpr sdmmc_field CID_OID = {104, 16};  // SD
constexpr uint8_t CID_PNM_TOP = 96;         // first name character, bits 96-103
constexpr uint8_t CID_PNM_LEN = 5;          // SD (MMC: 6)
constexpr sdmmc_field CID_PRV = {56, 8};
constexpr sdmmc_field CID_PSN = {24, 32};
constexpr sdmmc_field CID_MDT_YEAR = {12, 8};  // years since 2000
constexpr sdmmc_field CID_MDT_MONTH = {8, 4};
constexpr sdmmc_field MMC_CID_CBX = {112, 2};
constexpr sdmmc_field MMC_CID_OID = {104, 8};
constexpr uint8_t MMC_CID_PNM_LEN = 6;
constexpr sdmmc_field MMC_CID_PRV = {48, 8};
constexpr sdmmc_field MMC_CID_PSN = {16, 32};
constexpr sdmmc_field MMC_CID_MDT_MONTH = {12, 4};
constexpr sdmmc_field MMC_CID_MDT_YEAR = {8, 4};  // years since 1997

// ---- Speed tables of the CSD ----------------------------------------------------------------------
// TAAC and TRAN_SPEED: a multiplier code in bits 3-6 (in tenths) and a unit
// in bits 0-2.
constexpr uint32_t CSD_MULT_TENTHS[16] = {0, 10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80};
constexpr uint32_t CSD_TAAC_UNIT_NS[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
// TRAN_SPEED units (100 kbit/s ... 100 Mbit/s) over ten, so that unit x
// multiplier is the rate in Hz; units 4-7 are reserved.
constexpr uint32_t CSD_TRAN_UNIT_HZ[8] = {10000, 100000, 1000000, 10000000, 0, 0, 0, 0};
constexpr uint32_t CSD_SPEED_MULT_SHIFT = 3;
constexpr uint32_t CSD_SPEED_MULT_MASK = 0xf;
constexpr uint32_t CSD_SPEED_UNIT_MASK = 7;
constexpr uint8_t CSD_TRAN_SPEED_25MHZ = 0x32;  // multiplier 2.5, unit 10 Mbit/s
constexpr uint8_t CSD_TAAC_1MS = 0x0e;          // multiplier 1.0, unit 1 ms
constexpr uint32_t CSD_NSAC_UNIT = 100;         // clocks per NSAC count

// Clocks of the bus modes in kHz.
constexpr uint32_t SDMMC_IDENT_KHZ = 100;   // identification (at most 400)
constexpr uint32_t SD_DEFAULT_KHZ = 25000;  // default speed
constexpr uint32_t SD_HIGH_SPEED_KHZ = 50000;
constexpr uint32_t MMC_DEFAULT_KHZ = 26000;
constexpr uint32_t MMC_HIGH_SPEED_KHZ = 52000;

// ---- SDIO common registers (function 0) -----------------------------------------------------------
constexpr uint32_t SDIO_CCCR_REV = 0x00;  // CCCR and SDIO revisions
constexpr uint32_t SDIO_CCCR_SD_REV = 0x01;
constexpr uint32_t SDIO_CCCR_IO_ENABLE = 0x02;
constexpr uint32_t SDIO_CCCR_IO_READY = 0x03;
constexpr uint32_t SDIO_CCCR_INT_ENABLE = 0x04;
constexpr uint32_t SDIO_CCCR_INT_PENDING = 0x05;
constexpr uint32_t SDIO_CCCR_IO_ABORT = 0x06;
constexpr uint32_t SDIO_CCCR_BUS_IF = 0x07;
constexpr uint32_t SDIO_CCCR_CAPS = 0x08;
constexpr uint32_t SDIO_CCCR_CIS_PTR = 0x09;      // 24-bit little-endian, 0x09-0x0b
constexpr uint32_t SDIO_CCCR_FN0_BLKSIZE = 0x10;  // 16-bit little-endian
constexpr uint32_t SDIO_CCCR_POWER = 0x12;
constexpr uint32_t SDIO_CCCR_HIGH_SPEED = 0x13;
constexpr uint32_t SDIO_CCCR_SIZE = 0x100;
constexpr uint8_t SDIO_IO_ABORT_RES = 0x08;  // reset the I/O part
constexpr uint8_t SDIO_BUS_IF_MASK = 0xc3;   // card detect disable, ECSI, bus width

// Card capabilities (CCCR 0x08).
constexpr uint8_t SDIO_CAP_SDC = 0x01;   // direct commands during data transfer
constexpr uint8_t SDIO_CAP_SMB = 0x02;   // multi-block
constexpr uint8_t SDIO_CAP_SRW = 0x04;   // read wait
constexpr uint8_t SDIO_CAP_SBS = 0x08;   // suspend/resume
constexpr uint8_t SDIO_CAP_S4MI = 0x10;  // interrupt between blocks in 4-bit mode
constexpr uint8_t SDIO_CAP_E4MI = 0x20;  // that interrupt enabled
constexpr uint8_t SDIO_CAP_LSC = 0x40;   // low-speed card
constexpr uint8_t SDIO_CAP_4BLS = 0x80;  // 4-bit support of a low-speed card

// Function basic registers: function n's at n x 0x100.
constexpr uint32_t SDIO_FBR_SHIFT = 8;
constexpr uint32_t SDIO_FBR_STD_IF = 0x00;   // standard interface code, bits 0-3
constexpr uint32_t SDIO_FBR_CIS_PTR = 0x09;  // 24-bit little-endian
constexpr uint32_t SDIO_FBR_BLKSIZE = 0x10;  // 16-bit little-endian
constexpr uint32_t SDIO_MAX_FUNCS = 7;
constexpr uint32_t sdio_fbr(int fn) { return uint32_t(fn) << SDIO_FBR_SHIFT; }

// ---- Card information tuples ----------------------------------------------------------------------
constexpr uint8_t CISTPL_NULL = 0x00;
constexpr uint8_t CISTPL_DEVICE = 0x01;
constexpr uint8_t CISTPL_CONFIG_CB = 0x04;
constexpr uint8_t CISTPL_CFTABLE_ENTRY_CB = 0x05;
constexpr uint8_t CISTPL_LONGLINK_MFC = 0x06;
constexpr uint8_t CISTPL_BAR = 0x07;
constexpr uint8_t CISTPL_CHECKSUM = 0x10;
constexpr uint8_t CISTPL_LONGLINK_A = 0x11;
constexpr uint8_t CISTPL_LONGLINK_C = 0x12;
constexpr uint8_t CISTPL_LINKTARGET = 0x13;
constexpr uint8_t CISTPL_NO_LINK = 0x14;
constexpr uint8_t CISTPL_VERS_1 = 0x15;
constexpr uint8_t CISTPL_ALTSTR = 0x16;
constexpr uint8_t CISTPL_DEVICE_A = 0x17;
constexpr uint8_t CISTPL_JEDEC_C = 0x18;
constexpr uint8_t CISTPL_JEDEC_A = 0x19;
constexpr uint8_t CISTPL_CONFIG = 0x1a;
constexpr uint8_t CISTPL_CFTABLE_ENTRY = 0x1b;
constexpr uint8_t CISTPL_DEVICE_GEO = 0x1e;
constexpr uint8_t CISTPL_DEVICE_GEO_A = 0x1f;
constexpr uint8_t CISTPL_MANFID = 0x20;
constexpr uint8_t CISTPL_FUNCID = 0x21;
constexpr uint8_t CISTPL_FUNCE = 0x22;
constexpr uint8_t CISTPL_VERS_2 = 0x40;
constexpr uint8_t CISTPL_FORMAT = 0x41;
constexpr uint8_t CISTPL_ORG = 0x46;
constexpr uint8_t CISTPL_FORMAT_A = 0x47;
constexpr uint8_t CISTPL_END = 0xff;

constexpr uint8_t CISTPL_FUNCID_SDIO = 0x0c;  // FUNCID's function code of an SDIO card
// FUNCE bodies: byte 0 the extension type; function 0's maximum block size
// at bytes 1-2, an I/O function's at bytes 12-13 (little-endian).
constexpr uint8_t CISTPL_FUNCE_FN0 = 0x00;
constexpr uint8_t CISTPL_FUNCE_FUNC = 0x01;
constexpr uint32_t CISTPL_FUNCE_FN0_BLKSIZE = 1;
constexpr uint32_t CISTPL_FUNCE_FUNC_BLKSIZE = 12;
constexpr uint32_t CISTPL_FUNCE_FUNC_LEN = 42;  // body of an I/O function's FUNCE
