// The format cache: a name finds its entry again, a new name takes the
// entry at the round-robin index, and each table keeps its own kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_fixture.h"

namespace {

// Widens each byte to one 16-bit unit and appends the zero that ends the name, so it suits ASCII
// names only: "A:\\S.WAV" becomes 8 units and a terminator.
std::vector<uint16_t> name(const std::string &s)
{
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// The converted name lives only until this returns, so the pointer handed to the cache is good for
// the one call.
void *lookup(mw_cmd_t cmd, const std::string &s)
{
  auto n = name(s);
  return mw_fmt_cache_lookup(cmd, n.data());
}

}  // namespace

TEST(FormatCache, NamesAreFoundAgainAndNewOnesTakeTheRoundRobinEntry)
{
  ASSERT_EQ(mwtest::run([] {
              ASSERT_EQ(lookup(MW_FMT_CACHE_MOVIE, "A:\\C.MP4"), nullptr) << "no cache before it is created";
              ASSERT_EQ(mw_format_dispatch(MW_FMT_CREATE_CACHE, 0, 0), 0);
              std::vector<void *> movies;
              // One new name for each entry fills the movie table, which brings the round-robin
              // index back to entry 0.
              for (int i = 0; i < FMT_CACHE_MOVIES; i++)
                movies.push_back(lookup(MW_FMT_CACHE_MOVIE, "A:\\CLIP" + std::to_string(i) + ".MP4"));
              auto first = static_cast<ctx_format_t *>(movies[0]);
              EXPECT_EQ(first->kind, FMT_KIND_MOVIE);
              // Set by hand, as nothing is parsed here; a second lookup that reset the entry would
              // clear them.
              first->parsed = first->valid = 1;
              EXPECT_EQ(lookup(MW_FMT_CACHE_MOVIE, "A:\\CLIP0.MP4"), movies[0]);
              EXPECT_EQ(first->parsed, 1u) << "an unchanged file stays parsed";
              // Finding entry 0 moved the round-robin index past it: the
              // 65th name takes entry 1.
              void *next = lookup(MW_FMT_CACHE_MOVIE, "A:\\CLIP64.MP4");
              EXPECT_EQ(next, movies[1]);
              // CLIP64 displaced CLIP1 and not CLIP0, so the recently found name still has its
              // entry.
              EXPECT_EQ(lookup(MW_FMT_CACHE_MOVIE, "A:\\CLIP0.MP4"), movies[0]);
              auto still = static_cast<fmt_media_rec_t *>(lookup(MW_FMT_CACHE_PHOTO, "A:\\IMG.JPG"));
              ASSERT_NE(still, nullptr);
              EXPECT_EQ(still->kind, FMT_KIND_PICTURE);
              EXPECT_EQ(still->media_type, 5);
              auto sound = static_cast<fmt_media_rec_t *>(lookup(MW_FMT_CACHE_AUDIO, "A:\\S.WAV"));
              ASSERT_NE(sound, nullptr);
              EXPECT_EQ(sound->kind, FMT_KIND_SOUND);
              EXPECT_EQ(sound->media_type, 0x16);
              EXPECT_NE(static_cast<void *>(sound), static_cast<void *>(still));
            }),
            0);
  // The three numbers are matched as text, so a change to any of them in the logged line fails
  // here.
  EXPECT_NE(mwtest::ring().find("Format cache 1104 1160 272"), std::string::npos);
}
