// The default tag tables of the JPEG/EXIF still: IFD0, IFD1, the Exif and
// GPS directories and the IPTC record-2 datasets. Entries are written in
// table order; the tables stay writable so that the application's values
// persist until power-off.
#include "mw/fmt/still/fmt_still.h"

namespace {
// Gives the starting rows for the directories of a still. A row joins an on switch and flags to
// the TIFF entry fields: type code, tag number, element count and inline value. Each data pointer
// starts null, so longer contents such as strings and rationals have to be attached later. The
// directories hang together through pointer tags: 0x8769 leads to the Exif directory, 0x8825 to
// the GPS one, and 0x0201 with 0x0202 in IFD1 locate the thumbnail. IPTC numbers carry the record
// in the high byte and the dataset in the low one, so 0x0237 is dataset 2:55.
constexpr uint8_t M = EXIF_F_MANDATORY, A = EXIF_F_AUTO, F = EXIF_F_FIXED;
}  // namespace

// enabled, flags, type, tag, reserved, count, value, data
exif_tag_t exif_ifd0_tags[EXIF_IFD0_TAGS] = {
    {0, A, 4, 0x0100, 0, 1, 0, nullptr},      // ImageWidth
    {0, A, 4, 0x0101, 0, 1, 0, nullptr},      // ImageLength
    {0, 0, 3, 0x0102, 0, 3, 0, nullptr},      // BitsPerSample
    {0, 0, 3, 0x0103, 0, 1, 6, nullptr},      // Compression
    {0, 0, 3, 0x0106, 0, 1, 0, nullptr},      // PhotometricInterpretation
    {1, 0, 2, 0x010e, 0, 14, 0, nullptr},     // ImageDescription
    {1, 0, 2, 0x010f, 0, 24, 0, nullptr},     // Make
    {1, 0, 2, 0x0110, 0, 24, 0, nullptr},     // Model
    {0, 0, 4, 0x0111, 0, 1, 0, nullptr},      // StripOffsets
    {1, 0, 3, 0x0112, 0, 1, 1, nullptr},      // Orientation
    {0, 0, 3, 0x0115, 0, 1, 3, nullptr},      // SamplesPerPixel
    {0, 0, 3, 0x0116, 0, 1, 0, nullptr},      // RowsPerStrip
    {0, 0, 4, 0x0117, 0, 1, 0, nullptr},      // StripByteCounts
    {1, M, 5, 0x011a, 0, 1, 0, nullptr},      // XResolution
    {1, M, 5, 0x011b, 0, 1, 0, nullptr},      // YResolution
    {0, 0, 3, 0x011c, 0, 1, 0, nullptr},      // PlanarConfiguration
    {1, M, 3, 0x0128, 0, 1, 2, nullptr},      // ResolutionUnit
    {0, 0, 3, 0x012d, 0, 768, 0, nullptr},    // TransferFunction
    {1, 0, 2, 0x0131, 0, 12, 0, nullptr},     // Software
    {1, A, 2, 0x0132, 0, 20, 0, nullptr},     // DateTime
    {0, 0, 2, 0x013b, 0, 1, 0, nullptr},      // Artist
    {0, 0, 5, 0x013e, 0, 2, 0, nullptr},      // WhitePoint
    {0, 0, 5, 0x013f, 0, 6, 0, nullptr},      // PrimaryChromaticities
    {0, 0, 4, 0x0201, 0, 1, 0, nullptr},      // JPEGInterchangeFormat
    {0, 0, 4, 0x0202, 0, 1, 0, nullptr},      // JPEGInterchangeFormatLength
    {0, 0, 5, 0x0211, 0, 3, 0, nullptr},      // YCbCrCoefficients
    {0, 0, 3, 0x0212, 0, 2, 0, nullptr},      // YCbCrSubSampling
    {1, M, 3, 0x0213, 0, 1, 1, nullptr},      // YCbCrPositioning
    {0, 0, 5, 0x0214, 0, 6, 0, nullptr},      // ReferenceBlackWhite
    {0, 0, 2, 0x8298, 0, 1, 0, nullptr},      // Copyright
    {0, A, 7, 0xc4a5, 0, 40, 0, nullptr},     // PrintImageMatching
    {1, M | A, 4, 0x8769, 0, 1, 0, nullptr},  // ExifIFDPointer
    {1, A, 4, 0x8825, 0, 1, 0, nullptr},      // GPSInfoIFDPointer
};

// IFD0's tags without PrintImageMatching; ImageDescription of count 1.
exif_tag_t exif_ifd1_tags[EXIF_IFD1_TAGS] = {
    {0, A, 4, 0x0100, 0, 1, 0, nullptr},     {0, A, 4, 0x0101, 0, 1, 0, nullptr},
    {0, 0, 3, 0x0102, 0, 3, 0, nullptr},     {1, M, 3, 0x0103, 0, 1, 6, nullptr},
    {0, 0, 3, 0x0106, 0, 1, 0, nullptr},     {0, 0, 2, 0x010e, 0, 1, 0, nullptr},
    {0, 0, 2, 0x010f, 0, 24, 0, nullptr},    {0, 0, 2, 0x0110, 0, 24, 0, nullptr},
    {0, 0, 4, 0x0111, 0, 1, 0, nullptr},     {0, 0, 3, 0x0112, 0, 1, 1, nullptr},
    {0, 0, 3, 0x0115, 0, 1, 3, nullptr},     {0, 0, 3, 0x0116, 0, 1, 0, nullptr},
    {0, 0, 4, 0x0117, 0, 1, 0, nullptr},     {1, M, 5, 0x011a, 0, 1, 0, nullptr},
    {1, M, 5, 0x011b, 0, 1, 0, nullptr},     {0, 0, 3, 0x011c, 0, 1, 0, nullptr},
    {1, M, 3, 0x0128, 0, 1, 2, nullptr},     {0, 0, 3, 0x012d, 0, 768, 0, nullptr},
    {0, 0, 2, 0x0131, 0, 12, 0, nullptr},    {0, A, 2, 0x0132, 0, 20, 0, nullptr},
    {0, 0, 2, 0x013b, 0, 1, 0, nullptr},     {0, 0, 5, 0x013e, 0, 2, 0, nullptr},
    {0, 0, 5, 0x013f, 0, 6, 0, nullptr},     {1, M | A, 4, 0x0201, 0, 1, 0, nullptr},
    {1, M | A, 4, 0x0202, 0, 1, 0, nullptr}, {0, 0, 5, 0x0211, 0, 3, 0, nullptr},
    {0, 0, 3, 0x0212, 0, 2, 0, nullptr},     {0, 0, 3, 0x0213, 0, 1, 1, nullptr},
    {0, 0, 5, 0x0214, 0, 6, 0, nullptr},     {0, 0, 2, 0x8298, 0, 1, 0, nullptr},
    {0, A, 4, 0x8769, 0, 1, 0, nullptr},     {1, A, 4, 0x8825, 0, 1, 0, nullptr},
};

// Rows ascend by tag number, as TIFF asks of a directory, so a new tag belongs at its sorted place
// and EXIF_EXIF_TAGS has to grow with it: a bound left too large adds zeroed rows at the end, one
// left too small does not compile. Counts are in elements of the type, not bytes: a rational (5,
// or 10 when signed) of count 1 takes 8 bytes, and the date strings of count 20 are 19 characters
// plus the NUL. The mandatory rows include the version tags 0x9000 and 0xa000 and the pixel
// dimensions 0xa002 and 0xa003.
exif_tag_t exif_exif_tags[EXIF_EXIF_TAGS] = {
    {1, 0, 5, 0x829a, 0, 1, 0, nullptr},     {1, 0, 5, 0x829d, 0, 1, 0, nullptr},
    {1, 0, 3, 0x8822, 0, 1, 0, nullptr},     {0, 0, 2, 0x8824, 0, 1, 0, nullptr},
    {1, 0, 3, 0x8827, 0, 1, 0, nullptr},     {0, 0, 7, 0x8828, 0, 1, 0, nullptr},
    {1, M | A, 7, 0x9000, 0, 4, 0, nullptr}, {1, 0, 2, 0x9003, 0, 20, 0, nullptr},
    {1, 0, 2, 0x9004, 0, 20, 0, nullptr},    {1, M, 7, 0x9101, 0, 4, 0, nullptr},
    {1, 0, 5, 0x9102, 0, 1, 0, nullptr},     {1, 0, 10, 0x9201, 0, 1, 0, nullptr},
    {1, 0, 5, 0x9202, 0, 1, 0, nullptr},     {0, 0, 10, 0x9203, 0, 1, 0, nullptr},
    {1, 0, 10, 0x9204, 0, 1, 0, nullptr},    {1, 0, 5, 0x9205, 0, 1, 0, nullptr},
    {1, 0, 5, 0x9206, 0, 1, 0, nullptr},     {1, 0, 3, 0x9207, 0, 1, 0, nullptr},
    {1, 0, 3, 0x9208, 0, 1, 0, nullptr},     {1, 0, 3, 0x9209, 0, 1, 0, nullptr},
    {1, 0, 5, 0x920a, 0, 1, 0, nullptr},     {0, 0, 3, 0x9214, 0, 2, 0, nullptr},
    {0, 0, 7, 0x927c, 0, 256, 0, nullptr},   {0, 0, 7, 0x9286, 0, 1, 0, nullptr},
    {0, 0, 2, 0x9290, 0, 1, 0, nullptr},     {0, 0, 2, 0x9291, 0, 1, 0, nullptr},
    {0, 0, 2, 0x9292, 0, 1, 0, nullptr},     {1, M, 7, 0xa000, 0, 4, 0, nullptr},
    {1, M, 3, 0xa001, 0, 1, 0, nullptr},     {1, M, 4, 0xa002, 0, 1, 0, nullptr},
    {1, M, 4, 0xa003, 0, 1, 0, nullptr},     {0, 0, 2, 0xa004, 0, 13, 0, nullptr},
    {1, M | A, 4, 0xa005, 0, 1, 0, nullptr}, {0, 0, 5, 0xa20b, 0, 1, 0, nullptr},
    {0, 0, 7, 0xa20c, 0, 1, 0, nullptr},     {0, 0, 5, 0xa20e, 0, 1, 0, nullptr},
    {0, 0, 5, 0xa20f, 0, 1, 0, nullptr},     {0, 0, 3, 0xa210, 0, 1, 0, nullptr},
    {0, 0, 3, 0xa214, 0, 2, 0, nullptr},     {1, 0, 5, 0xa215, 0, 1, 0, nullptr},
    {1, 0, 3, 0xa217, 0, 1, 0, nullptr},     {1, 0, 7, 0xa300, 0, 1, 0, nullptr},
    {1, 0, 7, 0xa301, 0, 1, 0, nullptr},     {0, 0, 7, 0xa302, 0, 1, 0, nullptr},
    {1, 0, 3, 0xa401, 0, 1, 0, nullptr},     {1, 0, 3, 0xa402, 0, 1, 0, nullptr},
    {1, 0, 3, 0xa403, 0, 1, 0, nullptr},     {1, 0, 5, 0xa404, 0, 1, 0, nullptr},
    {1, 0, 3, 0xa405, 0, 1, 0, nullptr},     {1, 0, 3, 0xa406, 0, 1, 0, nullptr},
    {1, 0, 3, 0xa407, 0, 1, 0, nullptr},     {1, 0, 3, 0xa408, 0, 1, 0, nullptr},
    {1, 0, 3, 0xa409, 0, 1, 0, nullptr},     {1, 0, 3, 0xa40a, 0, 1, 0, nullptr},
    {1, 0, 7, 0xa40b, 0, 1, 0, nullptr},     {1, 0, 3, 0xa40c, 0, 1, 0, nullptr},
    {0, 0, 2, 0xa420, 0, 33, 0, nullptr},
};

// The GPS tag number is the index.
exif_tag_t exif_gps_tags[EXIF_GPS_TAGS] = {
    {1, M | F, 1, 0x0000, 0, 4, 0, nullptr}, {1, F, 2, 0x0001, 0, 2, 0, nullptr},
    {1, F, 5, 0x0002, 0, 3, 0, nullptr},     {1, F, 2, 0x0003, 0, 2, 0, nullptr},
    {1, F, 5, 0x0004, 0, 3, 0, nullptr},     {1, F, 1, 0x0005, 0, 1, 0, nullptr},
    {1, F, 5, 0x0006, 0, 1, 0, nullptr},     {0, F, 5, 0x0007, 0, 3, 0, nullptr},
    {0, 0, 2, 0x0008, 0, 0, 0, nullptr},     {0, F, 2, 0x0009, 0, 2, 0, nullptr},
    {0, F, 2, 0x000a, 0, 2, 0, nullptr},     {0, F, 5, 0x000b, 0, 1, 0, nullptr},
    {0, F, 2, 0x000c, 0, 2, 0, nullptr},     {0, F, 5, 0x000d, 0, 1, 0, nullptr},
    {0, F, 2, 0x000e, 0, 2, 0, nullptr},     {0, F, 5, 0x000f, 0, 1, 0, nullptr},
    {0, F, 2, 0x0010, 0, 2, 0, nullptr},     {0, F, 5, 0x0011, 0, 1, 0, nullptr},
    {0, 0, 2, 0x0012, 0, 0, 0, nullptr},     {0, F, 2, 0x0013, 0, 2, 0, nullptr},
    {0, F, 5, 0x0014, 0, 3, 0, nullptr},     {0, F, 2, 0x0015, 0, 2, 0, nullptr},
    {0, F, 5, 0x0016, 0, 3, 0, nullptr},     {0, F, 2, 0x0017, 0, 2, 0, nullptr},
    {0, F, 5, 0x0018, 0, 1, 0, nullptr},     {0, F, 2, 0x0019, 0, 2, 0, nullptr},
    {0, F, 5, 0x001a, 0, 1, 0, nullptr},     {0, 0, 7, 0x001b, 0, 0, 0, nullptr},
    {0, 0, 7, 0x001c, 0, 0, 0, nullptr},     {0, F, 2, 0x001d, 0, 11, 0, nullptr},
    {0, F, 3, 0x001e, 0, 1, 0, nullptr},
};

// Record 2 datasets, all ASCII and off; Urgency defaults to "8".
exif_tag_t exif_iptc_tags[EXIF_IPTC_TAGS] = {
    {0, 0, 2, 0x0205, 0, 0, 0, nullptr}, {0, F, 2, 0x020a, 0, 1, 0x38, nullptr},
    {0, 0, 2, 0x020f, 0, 0, 0, nullptr}, {0, 0, 2, 0x0214, 0, 0, 0, nullptr},
    {0, 0, 2, 0x0219, 0, 0, 0, nullptr}, {0, 0, 2, 0x0228, 0, 0, 0, nullptr},
    {0, F, 2, 0x0237, 0, 8, 0, nullptr}, {0, 0, 2, 0x0250, 0, 0, 0, nullptr},
    {0, 0, 2, 0x0255, 0, 0, 0, nullptr}, {0, 0, 2, 0x025a, 0, 0, 0, nullptr},
    {0, 0, 2, 0x025c, 0, 0, 0, nullptr}, {0, 0, 2, 0x025f, 0, 0, 0, nullptr},
    {0, 0, 2, 0x0265, 0, 0, 0, nullptr}, {0, 0, 2, 0x0267, 0, 0, 0, nullptr},
    {0, 0, 2, 0x0269, 0, 0, 0, nullptr}, {0, 0, 2, 0x026e, 0, 0, 0, nullptr},
    {0, 0, 2, 0x0273, 0, 0, 0, nullptr}, {0, 0, 2, 0x0274, 0, 0, 0, nullptr},
    {0, 0, 2, 0x0278, 0, 0, 0, nullptr}, {0, 0, 2, 0x027a, 0, 0, 0, nullptr},
};
