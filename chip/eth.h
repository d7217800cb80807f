// Ethernet MAC at 0x6000e000 with its PHY behind MDIO, interrupt 31 for a
// received frame. The MAC moves frames between the wire and rings of
// descriptors in DRAM. Shared by the boot loader's driver and the MAC model.
#pragma once

#define ETH_BASE 0x6000e000u
#define ETH_BLOCK_SIZE 0x24u
#define ETH_IRQ 31

#define ETH_CTRL 0x00u              // control
#define ETH_CTRL_RX_ON 0x1u         // receive into the ring
#define ETH_CTRL_TX_ON 0x2u         // send from the ring
#define ETH_CTRL_RESET 0x80000000u  // write: back to power-on (rings and status cleared)
#define ETH_STATUS 0x04u            // write 1 to clear
#define ETH_STATUS_RX 0x1u          // a frame was received
#define ETH_STATUS_TX 0x2u          // a frame was sent
#define ETH_STATUS_RX_FULL 0x4u     // a frame was lost: no free receive descriptor
#define ETH_INT_EN 0x08u            // ETH_STATUS bits that raise the interrupt
#define ETH_TX_RING 0x0cu           // DRAM address of the transmit descriptors
#define ETH_RX_RING 0x10u           // DRAM address of the receive descriptors
#define ETH_TX_POLL 0x14u           // write: the MAC looks for descriptors it owns
#define ETH_MAC_LO 0x18u            // own address bytes 0-3 (byte 0 in bits 0-7)
#define ETH_MAC_HI 0x1cu            // bytes 4-5
#define ETH_MDIO 0x20u              // PHY register access (below)

// ETH_MDIO: write (ETH_MDIO_GO | phy << 21 | reg << 16 [| ETH_MDIO_WRITE | value]);
// a read gives the register's value in bits 0-15 once ETH_MDIO_GO is clear.
#define ETH_MDIO_GO 0x80000000u
#define ETH_MDIO_WRITE 0x04000000u
#define ETH_PHY_ADDR 1u
#define ETH_PHY_BMSR 1u  // PHY status register
#define ETH_PHY_BMSR_ANEG_DONE 0x20u
#define ETH_PHY_LINK_NS 1000000000ull  // auto-negotiation takes 1 s after reset

// Descriptors: two words, {control, buffer address}. The control word's
// ownership bit belongs to the MAC while set; the low 11 bits hold the
// frame's length (sent: without the frame check sequence; received: with
// its 4 bytes). The MAC takes the rings in order and wraps after the last.
#define ETH_DESC_OWN 0x80000000u
#define ETH_DESC_LEN_MASK 0x7ffu
#define ETH_TX_DESCS 4
#define ETH_RX_DESCS 16
#define ETH_BUF_SIZE 1516u
