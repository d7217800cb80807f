#!/usr/bin/env python3
"""Rewrites an ADTS AAC-LC file (one raw data block a frame) as ADIF: the
ADIF header with one program_config_element, then the raw data blocks one
after the other, each ending on a byte as in the ADTS frames.

The header's bit rate is the blocks' own average (a constant-rate stream's
duration is its length over that rate).

usage: adts_to_adif.py IN.adts OUT.aac
"""
import sys


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, width, value):
        for i in range(width - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def align(self):
        while self.n:
            self.put(1, 0)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    blocks, pos = [], 0
    sf_index = channels = None
    while pos + 7 <= len(data):
        h = data[pos:pos + 9]
        if h[0] != 0xFF or h[1] & 0xF6 != 0xF0:
            sys.exit("not an ADTS frame at %d" % pos)
        protection_absent = h[1] & 1
        sf_index = h[2] >> 2 & 15
        channels = (h[2] & 1) << 2 | h[3] >> 6
        length = (h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5
        if h[6] & 3:
            sys.exit("more than one raw data block in a frame")
        head = 7 if protection_absent else 9
        blocks.append(data[pos + head:pos + length])
        pos += length
    if channels != 2:
        sys.exit("a stereo file is expected")
    rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000]
    payload = sum(len(blk) for blk in blocks)
    bitrate = round(payload * 8 * rates[sf_index] / (1024 * len(blocks)))
    b = Bits()
    b.put(32, 0x41444946)  # adif_id "ADIF"
    b.put(1, 0)  # copyright_id_present
    b.put(1, 0)  # original_copy
    b.put(1, 0)  # home
    b.put(1, 0)  # bitstream_type: constant rate
    b.put(23, bitrate)  # bitrate
    b.put(4, 0)  # num_program_config_elements - 1
    b.put(20, 0)  # adif_buffer_fullness
    b.put(4, 0)  # element_instance_tag
    b.put(2, 1)  # object_type: LC
    b.put(4, sf_index)  # sampling_frequency_index
    b.put(4, 1)  # num_front_channel_elements
    b.put(4, 0)  # num_side_channel_elements
    b.put(4, 0)  # num_back_channel_elements
    b.put(2, 0)  # num_lfe_channel_elements
    b.put(3, 0)  # num_assoc_data_elements
    b.put(4, 0)  # num_valid_cc_elements
    b.put(1, 0)  # mono_mixdown_present
    b.put(1, 0)  # stereo_mixdown_present
    b.put(1, 0)  # matrix_mixdown_idx_present
    b.put(1, 1)  # front_element_is_cpe
    b.put(4, 0)  # front_element_tag_select
    b.align()  # byte_alignment
    b.put(8, 0)  # comment_field_bytes
    b.align()
    with open(dst, "wb") as f:
        f.write(bytes(b.out))
        for blk in blocks:
            f.write(blk)


if __name__ == "__main__":
    main()
