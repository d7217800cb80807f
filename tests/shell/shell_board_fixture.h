// Whole-board shell tests: the firmware boots with a card (or none), and a
// probe task types at the console through the UART model and reads what the
// shell writes back.
#pragma once

#include <string>

#include "sim/models/uart_model.h"
#include "system/sd_fixture.h"

namespace shboard {

// What the console received, without the NULs that vexsh_printf sends.
inline std::string console()
{
  std::string s;
  for (char c : sdsys::last.console)
    if (c != 0)
      s.push_back(c);
  return s;
}

inline void type(const std::string &keys)
{
  uart_model_console_input(reinterpret_cast<const uint8_t *>(keys.data()), keys.size());
}

// Waits until text appears on the console after offset; true when it did.
inline bool wait_text(const std::string &text, size_t from = 0, uint32_t ms = 20000)
{
  return sdsys::wait_until([&] { return console().find(text, from) != std::string::npos; }, ms);
}

// Types a line and waits for the prompt after it; the output in between.
inline std::string run(const std::string &line, uint32_t ms = 20000)
{
  size_t from = console().size();
  type(line + "\r");
  wait_text(":\\> ", from + line.size(), ms);
  std::string out = console().substr(from);
  return out;
}

// Runs a host tool that must succeed; its output.
inline std::string tool(const std::string &cmd)
{
  std::string out;
  EXPECT_EQ(imgdisk::sh(cmd, &out), 0) << cmd << out;
  return out;
}

// A FAT32 card image with the given files (name, content) in its root.
inline std::string card_with(const std::vector<std::pair<std::string, std::string>> &files)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  for (auto &f : files) {
    std::string local = imgdisk::tmp_name("file");
    FILE *fp = fopen(local.c_str(), "wb");
    fwrite(f.second.data(), 1, f.second.size(), fp);
    fclose(fp);
    std::string out;
    EXPECT_EQ(imgdisk::sh("mcopy -o -i " + img + " " + local + " ::" + f.first, &out), 0) << out;
    unlink(local.c_str());
  }
  return img;
}

// A console line wrapped so that its outcome is printed: the shell has no $?.
inline std::string st(const std::string &line)
{
  return "if " + line + "; then echo rc=0; else echo rc=fail; fi";
}

// How often what stands in s.
inline size_t count_of(const std::string &s, const std::string &what)
{
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    n++;
  return n;
}

}  // namespace shboard
