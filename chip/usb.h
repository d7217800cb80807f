// USB 2.0 device controller at 0x60006000: four endpoints per direction,
// descriptor-chained DMA, interrupt 4. Shared by the controller driver and
// the controller's model.
#pragma once

#include <stdint.h>

#define USB_BASE 0x60006000u
#define USB_SIZE 0x1000u
#define USB_IRQ 4       // controller interrupt
#define USB_IRQ_TYPE 4  // configured trigger type (level high)

// Endpoint registers, n = hardware endpoint 0..3.
#define USB_IN_CTRL(n) (0x000u + 0x20u * (n))    // IN endpoint control
#define USB_IN_STS(n) (0x004u + 0x20u * (n))     // IN endpoint status (write 1 to clear)
#define USB_IN_BUFSZ(n) (0x008u + 0x20u * (n))   // FIFO size in 32-bit words
#define USB_IN_MPS(n) (0x00cu + 0x20u * (n))     // max packet size, bytes
#define USB_IN_DESC(n) (0x014u + 0x20u * (n))    // first DMA descriptor
#define USB_OUT_CTRL(n) (0x200u + 0x20u * (n))   // OUT endpoint control
#define USB_OUT_STS(n) (0x204u + 0x20u * (n))    // OUT endpoint status (write 1 to clear)
#define USB_OUT_FRAME(n) (0x208u + 0x20u * (n))  // frame number
#define USB_OUT_MPS(n) (0x20cu + 0x20u * (n))    // max packet size, bytes
#define USB_OUT_SETUP 0x210u                     // endpoint 0 setup record pointer
#define USB_OUT_DESC(n) (0x214u + 0x20u * (n))   // first DMA descriptor
#define USB_DEV_CFG 0x400u                       // device configuration
#define USB_DEV_CTRL 0x404u                      // device control
#define USB_DEV_STS 0x408u                       // device status
#define USB_DEV_INT 0x40cu                       // device interrupt (write 1 to clear)
#define USB_DEV_INT_MASK 0x410u                  // device interrupt mask (1 = masked)
#define USB_EP_INT 0x414u                        // endpoint interrupt (write 1 to clear)
#define USB_EP_INT_MASK 0x418u                   // endpoint interrupt mask (1 = masked)
#define USB_EP_CFG(k) (0x504u + 4u * (k))        // endpoint configuration k = 0..6
#define USB_RX_FIFO 0x800u                       // receive FIFO read port

// Endpoint control bits.
#define USB_EPCTL_STALL 0x1u          // stall
#define USB_EPCTL_FLUSH 0x2u          // flush the FIFO
#define USB_EPCTL_POLL 0x8u           // poll demand: start the IN DMA
#define USB_EPCTL_TYPE(t) ((t) << 4)  // bits 4-5 endpoint type
#define USB_EPCTL_NAK 0x40u           // NAK in force (read)
#define USB_EPCTL_SNAK 0x80u          // set NAK
#define USB_EPCTL_CNAK 0x100u         // clear NAK

// Endpoint status bits.
#define USB_EPSTS_KIND_MASK 0x30u      // OUT: packet kind
#define USB_EPSTS_KIND_DATA 0x10u      // OUT data
#define USB_EPSTS_KIND_SETUP 0x20u     // SETUP
#define USB_EPSTS_IN 0x40u             // IN token received
#define USB_EPSTS_BNA 0x80u            // buffer not available
#define USB_EPSTS_HE 0x200u            // host error
#define USB_EPSTS_TDC 0x400u           // transmit DMA complete
#define USB_EPSTS_HALT_CLR 0x2000000u  // host cleared the halt
#define USB_EPSTS_HALT_SET 0x4000000u  // host set the halt

// Device configuration bits.
#define USB_DEVCFG_FS 0x1u            // bits 0-1 = 1: limit to full speed
#define USB_DEVCFG_SELF_POWERED 0x8u  // self-powered
#define USB_DEVCFG_FIXED 0x80060u     // always set

// Device control bits.
#define USB_DEVCTL_RDE 0x4u          // receive DMA enable
#define USB_DEVCTL_TDE 0x8u          // transmit DMA enable
#define USB_DEVCTL_BF 0x40u          // buffer-fill mode
#define USB_DEVCTL_BREN 0x100u       // burst enable
#define USB_DEVCTL_DMA 0x200u        // DMA mode
#define USB_DEVCTL_SD 0x400u         // soft disconnect
#define USB_DEVCTL_CSR_DONE 0x2000u  // configuration done
#define USB_DEVCTL_BRLEN7 0x70000u   // burst length 7

// Device status fields.
#define USB_DEVSTS_CFG(s) ((s)&0xfu)            // configuration
#define USB_DEVSTS_INTF(s) (((s) >> 4) & 0xfu)  // interface
#define USB_DEVSTS_ALT(s) (((s) >> 8) & 0xfu)   // alternate setting
#define USB_DEVSTS_SUSP 0x1000u                 // suspended
#define USB_DEVSTS_SPD(s) (((s) >> 13) & 0x3u)  // enumerated speed: 0 high, 1 full
#define USB_DEVSTS_RXFIFO_EMPTY 0x8000u         // receive FIFO empty
#define USB_DEVSTS_FRAME_SHIFT 18               // frame number (micro-frame in bits 0-2)

// Device interrupt bits.
#define USB_DEVINT_SC 0x1u     // set configuration
#define USB_DEVINT_SI 0x2u     // set interface
#define USB_DEVINT_ES 0x4u     // idle
#define USB_DEVINT_UR 0x8u     // bus reset
#define USB_DEVINT_US 0x10u    // suspend
#define USB_DEVINT_SOF 0x20u   // start of frame
#define USB_DEVINT_ENUM 0x40u  // enumeration done

// Endpoint interrupt bits.
#define USB_EPINT_IN(n) (1u << (n))          // IN endpoint n
#define USB_EPINT_OUT(n) (1u << (16 + (n)))  // OUT endpoint n

// Endpoint configuration fields.
#define USB_EPCFG_NUM(n) (n)                  // bits 0-3 endpoint number
#define USB_EPCFG_IN 0x10u                    // bit 4 IN
#define USB_EPCFG_TYPE(t) ((0u + (t)) << 5)   // bits 5-6 type
#define USB_EPCFG_CFG(c) ((0u + (c)) << 7)    // bits 7-10 configuration
#define USB_EPCFG_INTF(i) ((0u + (i)) << 11)  // bits 11-14 interface
#define USB_EPCFG_ALT(a) ((0u + (a)) << 15)   // bits 15-18 alternate setting
#define USB_EPCFG_MPS(m) ((0u + (m)) << 19)   // bits 19-29 max packet size
#define USB_EPCFG_MPS_OF(v) (((v) >> 19) & 0x7ffu)

// Endpoint types.
#define USB_EPTYPE_CTRL 0
#define USB_EPTYPE_ISO 1
#define USB_EPTYPE_BULK 2
#define USB_EPTYPE_INTR 3

// DMA descriptor (16 bytes in DRAM, little-endian words).
typedef struct usb_dma_desc {
  uint32_t status;    // buffer status, transfer status, last bit, frame, byte count
  uint32_t reserved;  // written 0xffffffff
  uint32_t buf;       // buffer address
  uint32_t next;      // next descriptor address
} usb_dma_desc_t;

#define USB_DESC_BS_MASK 0xc0000000u       // bits 31-30 buffer status
#define USB_DESC_BS_HOST_READY 0x0u        // host ready
#define USB_DESC_BS_DMA_BUSY 0x40000000u   // DMA busy
#define USB_DESC_BS_DMA_DONE 0x80000000u   // DMA done
#define USB_DESC_BS_HOST_BUSY 0xc0000000u  // host busy
#define USB_DESC_TS_MASK 0x30000000u       // bits 29-28 transfer status
#define USB_DESC_LAST 0x08000000u          // bit 27 last descriptor
#define USB_DESC_FRAME_SHIFT 16            // bits 26-16 frame number (isochronous IN)
#define USB_DESC_PKTS_SHIFT 14             // bits 15-14 packets in the micro-frame
#define USB_DESC_COUNT_MASK 0xffffu        // bits 15-0 byte count

// Setup record (endpoint 0 OUT): status, reserved, the 8 SETUP bytes.
typedef struct usb_setup_rec {
  uint32_t status;
  uint32_t reserved;
  uint8_t setup[8];
} usb_setup_rec_t;

static_assert(sizeof(usb_dma_desc_t) == 16, "DMA descriptor");
static_assert(sizeof(usb_setup_rec_t) == 16, "setup record");

// The USB power word block: bit 0 of 0x60003008 follows VBUS (chip/udc.h).
// The clock controller's isochronous frame-alignment pulse (bit 5).
#define USB_ISO_ALIGN_WORD 0x70170088u
#define USB_ISO_ALIGN_BIT 0x20u
