#!/bin/sh
# Seeds for the boot configuration fuzz target: the file mkboot writes, one
# with commas and CR LF, one with a value missing at the end and overlong
# words.
set -e
dir=$1
printf '# VEXARINTH VEXPROM CONFIGURATION FILE\n# SECTOR MEDIA BOOT\n\nSDBOOT_START_BLOCK\t0x00000002\nSDBOOT_BLOCKS\t0x00000000\nSDBOOT_MEM_TARGET\t0xc0100000\nSDBOOT_INIT_DELAY\t0x00000100\nSDBOOT_DRAM_CFG\t\t0x1000000a\nSDBOOT_DLL0\t\t0x00100620\n' > "$dir/written"
printf 'SDBOOT_START_BLOCK,0x10\r\nSDBOOT_BLOCKS,0x200\r\n' > "$dir/commas"
printf 'SDBOOT_DRAM_TIMING1 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nSDBOOT_DLL1' > "$dir/open"
