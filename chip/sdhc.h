// SD host controller at 0x60002000 (SD Host Controller 2.00 register
// layout, SDMA only) and the lines of its card socket. Shared by the SD host
// driver and the controller's model.
#pragma once

#include <stdint.h>

#include "chip/fio.h"

#define SDHC_BASE 0x60002000u
#define SDHC_SIZE 0x100u
#define SDHC_IRQ_LINE 18     // controller interrupt (level high)
#define SDHC_CD_IRQ_LINE 24  // card-detect line of the SD socket (both edges)
#define SDHC_CD_GPIO 67      // the same line as a GPIO pin: 0 = card in the socket

// Registers (offsets from SDHC_BASE); 16-bit unless noted.
#define SDHC_DMA_ADDR 0x00u   // 32-bit SDMA system address; a write resumes a paused DMA
#define SDHC_BLK_SIZE 0x04u   // block size bits 0-11, SDMA boundary bits 12-14
#define SDHC_BLK_COUNT 0x06u  // blocks left of the transfer
#define SDHC_ARG 0x08u        // 32-bit command argument
#define SDHC_XFR_MODE 0x0cu   // transfer mode
#define SDHC_CMD 0x0eu        // command; writing it issues the command
#define SDHC_RESP0 0x10u      // 32-bit response words 0-3
#define SDHC_RESP1 0x14u
#define SDHC_RESP2 0x18u
#define SDHC_RESP3 0x1cu        // also the automatic CMD12's response
#define SDHC_BUF_DATA 0x20u     // 32-bit buffer data port (not used with SDMA)
#define SDHC_PRES_STATE 0x24u   // 32-bit present state
#define SDHC_HOST_CTL 0x28u     // 8-bit host control
#define SDHC_PWR_CTL 0x29u      // 8-bit power control
#define SDHC_BLKGAP_CTL 0x2au   // 8-bit block gap control
#define SDHC_WAKEUP_CTL 0x2bu   // 8-bit wake-up control
#define SDHC_CLK_CTL 0x2cu      // clock control
#define SDHC_TMO_CTL 0x2eu      // 8-bit data time-out counter
#define SDHC_RESET 0x2fu        // 8-bit software reset, bits clear themselves
#define SDHC_NIS 0x30u          // normal interrupt status (write 1 to clear)
#define SDHC_EIS 0x32u          // error interrupt status (write 1 to clear)
#define SDHC_NIS_EN 0x34u       // normal interrupt status enable
#define SDHC_EIS_EN 0x36u       // error interrupt status enable
#define SDHC_NIS_SIG 0x38u      // normal interrupt signal enable
#define SDHC_EIS_SIG 0x3au      // error interrupt signal enable
#define SDHC_ACMD12_ERR 0x3cu   // automatic CMD12 error status
#define SDHC_CAP 0x40u          // 32-bit capabilities
#define SDHC_MAX_CURRENT 0x48u  // 32-bit maximum current capabilities
#define SDHC_SLOT_INT 0xfcu     // slot interrupt status
#define SDHC_VERSION 0xfeu      // host controller version

// Block size register.
#define SDHC_BLK_SIZE_MASK 0x0fffu
#define SDHC_BLK_BOUNDARY_SHIFT 12
#define SDHC_BLK_BOUNDARY_MASK 0x7000u
#define SDHC_BLK_BOUNDARY_512K 0x7000u  // field 7: 4 KB << 7
#define SDHC_DMA_BOUNDARY(field) (4096u << (field))

// Transfer mode.
#define SDHC_XFR_DMA 0x01u     // DMA enable
#define SDHC_XFR_BLKCNT 0x02u  // block count enable
#define SDHC_XFR_ACMD12 0x04u  // automatic CMD12 after the last block
#define SDHC_XFR_READ 0x10u    // direction: card to host
#define SDHC_XFR_MULTI 0x20u   // multiple blocks

// Command register.
#define SDHC_CMD_RESP_NONE 0x00u
#define SDHC_CMD_RESP_136 0x01u
#define SDHC_CMD_RESP_48 0x02u
#define SDHC_CMD_RESP_48_BUSY 0x03u
#define SDHC_CMD_RESP_MASK 0x03u
#define SDHC_CMD_CRC 0x08u        // check the response CRC
#define SDHC_CMD_INDEX_CHK 0x10u  // check the response's command index
#define SDHC_CMD_DATA 0x20u       // data present
#define SDHC_CMD_INDEX_SHIFT 8
#define SDHC_CMD_INDEX(reg) (((reg) >> SDHC_CMD_INDEX_SHIFT) & 0x3fu)

// Present state.
#define SDHC_PS_CMD_INHIBIT 0x00000001u
#define SDHC_PS_DAT_INHIBIT 0x00000002u
#define SDHC_PS_DAT_ACTIVE 0x00000004u
#define SDHC_PS_WRITE_ACTIVE 0x00000100u
#define SDHC_PS_READ_ACTIVE 0x00000200u
#define SDHC_PS_CARD_INSERTED 0x00010000u
#define SDHC_PS_CARD_STABLE 0x00020000u
#define SDHC_PS_CARD_DETECT 0x00040000u  // card-detect pin level: 1 = card present
#define SDHC_PS_WP_LEVEL 0x00080000u     // write-protect switch: 0 = protected
#define SDHC_PS_DAT_LEVEL_SHIFT 20       // DAT[3:0] line levels, bits 20-23
#define SDHC_PS_CMD_LEVEL 0x01000000u

// Host control (bit 3 selects this controller's 8-bit bus).
#define SDHC_HOST_LED 0x01u
#define SDHC_HOST_4BIT 0x02u
#define SDHC_HOST_HS 0x04u
#define SDHC_HOST_8BIT 0x08u

// Power control.
#define SDHC_PWR_ON 0x01u
#define SDHC_PWR_180 0x0au
#define SDHC_PWR_300 0x0cu
#define SDHC_PWR_330 0x0eu
#define SDHC_PWR_VDD_MASK 0x0eu

// Clock control.
#define SDHC_CLK_INT_EN 0x0001u      // internal clock enable
#define SDHC_CLK_INT_STABLE 0x0002u  // internal clock stable (read only)
#define SDHC_CLK_SD_EN 0x0004u       // card clock enable
#define SDHC_CLK_DIV_SHIFT 8         // card clock = base / (2 N), base for N = 0
#define SDHC_CLK_DIV_MAX 0x80u

// Time-out control: data time-out = TMCLK x 2^(13 + value), value 0-14.
#define SDHC_TMO_MASK 0x0fu
#define SDHC_TMO_NORMAL 0x0eu
#define SDHC_TMO_BUSTEST 0x07u

// Software reset.
#define SDHC_RESET_ALL 0x01u
#define SDHC_RESET_CMD 0x02u
#define SDHC_RESET_DAT 0x04u

// Normal interrupt status bits.
#define SDHC_NIS_CMD_DONE 0x0001u
#define SDHC_NIS_XFR_DONE 0x0002u
#define SDHC_NIS_BLKGAP 0x0004u
#define SDHC_NIS_DMA 0x0008u
#define SDHC_NIS_BUF_WRITE 0x0010u
#define SDHC_NIS_BUF_READ 0x0020u
#define SDHC_NIS_INSERT 0x0040u
#define SDHC_NIS_REMOVE 0x0080u
#define SDHC_NIS_CARD_INT 0x0100u
#define SDHC_NIS_ERROR 0x8000u       // summary of the error status (read only)
#define SDHC_NIS_ENABLE_ALL 0x01cfu  // what the driver enables

// Error interrupt status bits.
#define SDHC_EIS_CMD_TIMEOUT 0x0001u
#define SDHC_EIS_CMD_CRC 0x0002u
#define SDHC_EIS_CMD_END 0x0004u
#define SDHC_EIS_CMD_INDEX 0x0008u
#define SDHC_EIS_DATA_TIMEOUT 0x0010u
#define SDHC_EIS_DATA_CRC 0x0020u
#define SDHC_EIS_DATA_END 0x0040u
#define SDHC_EIS_CUR_LIMIT 0x0080u
#define SDHC_EIS_ACMD12 0x0100u
#define SDHC_EIS_ADMA 0x0200u
#define SDHC_EIS_HOST_BUS 0x1000u  // this controller's: a DMA address outside DRAM
#define SDHC_EIS_CMD_MASK 0x000fu
#define SDHC_EIS_ENABLE_ALL 0x01ffu  // what the driver enables

// Automatic CMD12 error status bits.
#define SDHC_ACMD12_NOT_EXEC 0x01u
#define SDHC_ACMD12_TIMEOUT 0x02u
#define SDHC_ACMD12_CRC 0x04u
#define SDHC_ACMD12_END 0x08u
#define SDHC_ACMD12_INDEX 0x10u

// Capabilities.
#define SDHC_CAP_TMCLK_SHIFT 0  // time-out clock frequency, bits 0-5
#define SDHC_CAP_TMCLK_MHZ 0x00000080u
#define SDHC_CAP_BASE_SHIFT 8  // base clock in MHz, bits 8-13
#define SDHC_CAP_HS 0x00200000u
#define SDHC_CAP_SDMA 0x00400000u
#define SDHC_CAP_330 0x01000000u
#define SDHC_CAP_300 0x02000000u
#define SDHC_CAP_180 0x04000000u

#define SDHC_VERSION_200 0x0001u

// The SD pins are shared with the flash controller: its selection register
// routes them (select field bits 28-29 = 3: the SD host) and the pin-enable
// bit of its control register chooses the slot (clear: the SD socket,
// slot 0; set: the SDIO slot, slot 1).
#define SDHC_FIO_CTRL (FIO_BASE + FIO_CTR)
#define SDHC_FIO_CTRL_PIN_EN FIO_CTR_PIN_EN
#define SDHC_FIO_SEL (FIO_BASE + FIO_DMA_CTR)
#define SDHC_FIO_SEL_SHIFT FIO_SEL_SHIFT
#define SDHC_FIO_SEL_MASK FIO_SEL_MASK
#define SDHC_FIO_SEL_SD 3u
