// Flash I/O controller at 0x60001000: the NAND controller whose pins the SD
// host shares, and its DMA. The registers named here are those the card
// manager drives (pin selection, start-up values, interrupt acknowledges);
// the NAND controller's command, address and timing registers join them with
// the NAND driver.
#pragma once

#define FIO_BASE 0x60001000u

#define FIO_CTR 0x000u             // control
#define FIO_CTR_PIN_EN 0x1u        // bit 0: pin enable (SD slot 1 pins)
#define FIO_CTR_BIT1 0x2u          // bit 1: cleared at start-up
#define FIO_CTR_RD_AREA 0x4u       // bit 2: a read moves page data (set by the driver)
#define FIO_CTR_ECC 0x10u          // bit 4: the transfer uses the ECC engine
#define FIO_CTR_XFER_BITS 0x1cu    // bits 2-4: cleared by the completion handler
#define FIO_STA 0x004u             // controller status
#define FIO_STA_NAND_DONE 0x1u     // bit 0: NAND operation complete
#define FIO_STA_BIT1 0x2u          // bit 1: acknowledged through FIO_R1D0
#define FIO_STA_BIT2 0x4u          // bit 2: acknowledged through FIO_R24C
#define FIO_DMA_CTR 0x080u         // DMA control with the pin selection; a write with GO starts
#define FIO_DMA_GO 0x80000000u     // bit 31: start the transfer
#define FIO_DMA_WRITE 0x40000000u  // bit 30: memory to flash (program)
#define FIO_SEL_SHIFT 28           // bits 28-29: select field (0 = NAND)
#define FIO_SEL_MASK (0x3u << FIO_SEL_SHIFT)
#define FIO_DMA_COUNT_MASK 0x001fffffu  // bits 0-20: byte count
#define FIO_DMA_READ_CMD 0x86800000u    // go, fixed burst bits: flash to memory
#define FIO_DMA_PROG_CMD 0xc6800000u    // go, write, fixed burst bits: memory to flash
#define FIO_DMA_ADDR 0x084u             // flash byte address of the transfer
#define FIO_DMA_STA 0x08cu              // DMA status; written 0 to acknowledge
#define FIO_DMA_STA_DONE 0x01000000u    // bit 24: the transfer completed
#define FIO_DMA_STA_PROG 0x02000000u    // bit 25: a program failed
#define FIO_DMA_STA_ECC 0x04000000u     // bit 26: uncorrectable ECC error

#define FIO_NAND_CTR 0x120u                // NAND control: chip geometry, bank, areas, ECC
#define FIO_NAND_CTR_ON 0x400u             // bit 10: set for every request
#define FIO_NAND_CTR_BANK_SHIFT 28         // bits 28-29: chip select of the request
#define FIO_NAND_CTR_BANKS_MASK 0xcu       // bits 2-3: the bank field (1, 2 or 4 banks)
#define FIO_NAND_CTR_ECC_MAIN 0x4000000u   // main data with the ECC kept in the spare
#define FIO_NAND_CTR_ECC_SPARE 0xc000000u  // spare bytes with the check bytes
#define FIO_NAND_CTR_COPYBACK 0x100000u    // the command is a copy-back
#define FIO_NAND_CTR_RD_MAIN 0x40000u      // read areas
#define FIO_NAND_CTR_RD_SPARE 0x80000u
#define FIO_NAND_CTR_RD_BOTH 0xc0000u
#define FIO_NAND_CTR_RD_MASK 0xc0000u
#define FIO_NAND_CTR_PG_MAIN 0x10000u  // program areas
#define FIO_NAND_CTR_PG_SPARE 0x20000u
#define FIO_NAND_CTR_PG_BOTH 0x30000u
#define FIO_NAND_CTR_PG_MASK 0x30000u
#define FIO_NAND_CMD 0x124u  // command: address | code
#define FIO_NAND_CMD_MASK 0xfu
#define FIO_NAND_CMD_RESET 0x2u
#define FIO_NAND_CMD_COPYBACK 0x7u
#define FIO_NAND_CMD_ERASE 0x9u
#define FIO_NAND_CMD_READ_ID 0xau
#define FIO_NAND_CMD_STATUS 0xcu
#define FIO_NAND_CMD_READ 0xeu  // request codes of page transfers (not written here)
#define FIO_NAND_CMD_PROG 0xfu
#define FIO_NAND_TIM0 0x128u  // six timing registers, 0x128 ... 0x13c
#define FIO_NAND_TIM_COUNT 6
#define FIO_NAND_STATUS 0x140u        // chip status of the last status read
#define FIO_NAND_STATUS_FAIL 0x01u    // bit 0: the last program or erase failed
#define FIO_NAND_STATUS_READY 0x40u   // bit 6: ready
#define FIO_NAND_STATUS_WP_OFF 0x80u  // bit 7: not write protected
#define FIO_NAND_ID 0x144u            // ID bytes of the last ID read, maker in bits 31-24
#define FIO_NAND_COPY_DST 0x148u      // copy-back destination address
#define FIO_R150 0x150u               // written 0 at start-up; 0 acknowledges the NAND interrupt
#define FIO_R1D0 0x1d0u               // written 0 at start-up and for status bit 1
#define FIO_R24C 0x24cu               // 0x30 at start-up, 0xf0 for status bit 2

// Data FIFO of page transfers, the DMA side of the controller.
#define FIO_FIFO_BASE 0x60000000u
#define FIO_FIFO_SIZE 0x1000u

// Extra chip-select enable of multi-die parts (bit 2).
#define FIO_CE_EXT_ADDR 0x6000b04cu
#define FIO_CE_EXT_EN 0x4u

// Board pins of the flash.
#define FIO_GPIO_NAND_WP 39   // write protect, active low
#define FIO_GPIO_NAND_CE1 47  // chip enables of banks 1-3 (hardware function)
#define FIO_GPIO_NAND_CE2 52
#define FIO_GPIO_NAND_CE3 53

// Interrupt controller lines of the flash controller and its DMA.
#define FIO_IRQ 16
#define FIO_DMA_IRQ 17
