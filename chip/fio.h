// Flash I/O controller at 0x60001000: the NAND controller whose pins the SD
// host shares, and its DMA. The registers named here are those the card
// manager drives (pin selection, start-up values, interrupt acknowledges);
// the NAND controller's command, address and timing registers join them with
// the NAND driver.
#pragma once

#define FIO_BASE 0x60001000u

#define FIO_CTR 0x000u            // control
#define FIO_CTR_PIN_EN 0x1u       // bit 0: pin enable (SD slot 1 pins)
#define FIO_CTR_BIT1 0x2u         // bit 1: cleared at start-up
#define FIO_STA 0x004u            // controller status
#define FIO_STA_NAND_DONE 0x1u    // bit 0: NAND operation complete
#define FIO_STA_BIT1 0x2u         // bit 1: acknowledged through FIO_R1D0
#define FIO_STA_BIT2 0x4u         // bit 2: acknowledged through FIO_R24C
#define FIO_DMA_CTR 0x080u        // DMA control with the pin selection
#define FIO_SEL_SHIFT 28          // bits 28-29: select field
#define FIO_SEL_MASK (0x3u << FIO_SEL_SHIFT)
#define FIO_DMA_STA 0x08cu        // DMA status; written 0 to acknowledge
#define FIO_R150 0x150u           // written 0 at start-up
#define FIO_R1D0 0x1d0u           // written 0 at start-up and for status bit 1
#define FIO_R24C 0x24cu           // 0x30 at start-up, 0xf0 for status bit 2

// Interrupt controller lines of the flash controller and its DMA.
#define FIO_IRQ 16
#define FIO_DMA_IRQ 17
