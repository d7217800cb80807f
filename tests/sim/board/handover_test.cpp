/*
 * Checks the boot hand-over that board_handover writes into memory: the machine number, the
 * address of the ATAG list and the list itself. The tests walk the list word by word, past CORE
 * and MEM to the optional command line and the closing NONE tag. They read fixed addresses, so
 * each check sees what the latest call left there.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "sim/board/handover.h"
#include "platform/bus/dram.h"

namespace {

const uint32_t *atags() { return reinterpret_cast<const uint32_t *>(uintptr_t(BOARD_ATAG_ADDR)); }

TEST(Handover, AtagListCarriesTheCommandLine)
{
  const char *line = "audio=disable,foo ui";
  ASSERT_EQ(board_handover(line), 0);
  EXPECT_EQ(board_handover_words[BOARD_HANDOVER_MACHINE], 1223u);
  EXPECT_EQ(board_handover_words[BOARD_HANDOVER_ATAGS], BOARD_ATAG_ADDR);

  const uint32_t *w = atags();
  uint32_t expect_head[] = {5, 0x54410001, 1,         4096,     0,  // CORE
                            4, 0x54410002, DRAM_SIZE, DRAM_BASE};   // MEM
  for (size_t i = 0; i < sizeof expect_head / 4; i++)
    EXPECT_EQ(w[i], expect_head[i]) << i;
  w += 9;
  size_t len = strlen(line);
  EXPECT_EQ(w[0], len + 3);  // the size word as the start-up code reads it
  EXPECT_EQ(w[1], 0x54410009u);
  const char *text = reinterpret_cast<const char *>(w + 2);
  EXPECT_EQ(std::string(text, len), line);
  EXPECT_EQ(text[len], '\0');
  // NONE right behind the zero-padded text.
  const uint32_t *none = w + 2 + (len + 4) / 4;
  EXPECT_EQ(none[0], 0u);
  EXPECT_EQ(none[1], 0u);
  EXPECT_LT(uintptr_t(none + 2) - BOARD_ATAG_ADDR, uintptr_t(BOARD_ATAG_AREA_SIZE));
}

TEST(Handover, CommandLineLeftOutWhenEmptyOrTooLong)
{
  // 1023 characters and the terminator fill 1024 bytes; one character more is refused.
  std::string longest(1023, 'x');
  std::string too_long(1024, 'y');
  struct {
    const char *line;
    int rc;
    bool has_cmdline;
  } cases[] = {
      {nullptr, 0, false},
      {"", 0, false},
      {longest.c_str(), 0, true},
      {too_long.c_str(), -1, false},
  };
  for (auto &c : cases) {
    // Fills the area with a pattern, so the zeros found below must come from this call.
    memset(reinterpret_cast<void *>(uintptr_t(BOARD_ATAG_ADDR)), 0xee, BOARD_ATAG_AREA_SIZE);
    EXPECT_EQ(board_handover(c.line), c.rc);
    const uint32_t *w = atags() + 9;  // behind CORE and MEM
    if (c.has_cmdline) {
      EXPECT_EQ(w[1], 0x54410009u);
      EXPECT_EQ(w[0], strlen(c.line) + 3);
      w += 2 + (strlen(c.line) + 4) / 4;
    }
    // NONE must close the list even when the call returns -1 for a line that is too long.
    EXPECT_EQ(w[0], 0u) << (c.line ? strlen(c.line) : 0);
    EXPECT_EQ(w[1], 0u);
  }
}

}  // namespace
