// Random lines and scripts through the parser and the executor, with a
// table of harmless commands: nothing may crash, leak a node or a job, or
// upset the sanitizers. SHELL_FUZZ_TRACE=1 prints each text run;
// SHELL_FUZZ_TEXT runs that one text alone.
#include <gtest/gtest.h>

#include <string>

#include "init/heap_fixture.h"
#include "shell/core/vexsh.h"
#include "shell/script/vexsh_parse.h"

namespace {

// Every command uses up one step of a budget per text; once it is spent the
// commands answer "interrupted", which ends every loop.
int budget;

int step(int status) { return --budget < 0 ? VEXSH_STATUS_INTERRUPTED : status; }

int f_true(vexsh_job_t *, int, char **) { return step(0); }
int f_false(vexsh_job_t *, int, char **) { return step(-1); }
int f_echo(vexsh_job_t *job, int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    vexsh_printf(job, "%s ", argv[i]);
  vexsh_printf(job, "\n");
  return step(0);
}
int f_jobs(vexsh_job_t *job, int argc, char **argv) { return step(vexsh_cmd_jobs(job, argc, argv)); }
int f_history(vexsh_job_t *job, int argc, char **argv) { return step(vexsh_cmd_history(job, argc, argv)); }
int f_cat(vexsh_job_t *job, int, char **)
{
  char buf[64];
  int n;
  while ((n = vexsh_read(job, buf, int(sizeof buf), 1)) > 0 && buf[0] != 3 && budget-- > 0)
    (void)vexsh_write_data(job, buf, n);
  return step(0);
}

vexsh_cmd_t table[] = {
    {VEXSH_CMD_MARKER, "true", f_true, nullptr},
    {VEXSH_CMD_MARKER, "false", f_false, nullptr},
    {VEXSH_CMD_MARKER, "echo", f_echo, nullptr},
    {VEXSH_CMD_MARKER, "cat", f_cat, nullptr},
    {VEXSH_CMD_MARKER, "jobs", f_jobs, nullptr},
    {VEXSH_CMD_MARKER, "history", f_history, nullptr},
    {0, nullptr, nullptr, nullptr},
};

size_t out_bytes;
int put(void *, char) { return ++out_bytes, 0; }
// The console of the root job: once the text has had its share of waiting,
// Ctrl-C, as a person would type it; before that nothing arrives.
int polls;
int get(void *, char *c, int timeout)
{
  (void)dly_tsk(RELTIM(timeout > 0 ? timeout : 1));
  if (--polls < 0) {
    *c = 3;
    return 0;
  }
  return -1;
}

const char *const PIECES[] = {
    "true",  "false", "echo", "cat", "jobs",  "history", "x",     "'q w'", "''", "'",
    "if",    "then",  "else", "fi",  "while", "until",   "do",    "done",  "|",  "&",
    ";",     ";",     "\n",   "\n",  "(",     ")",       "<",     ">",     ">>", "/dev/null",
    "a:\\f", "#c",    "\"",   "$x",  "iffy",  "nosuch",  "x.ash",
};

std::string random_text(uint32_t &seed)
{
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::string s;
  int n = int(next() % 24) + 1;
  for (int i = 0; i < n; i++) {
    if (next() % 16 == 0)
      s.push_back(char(next() % 256));
    else
      s += PIECES[next() % (sizeof PIECES / sizeof *PIECES)];
    if (next() % 3)
      s.push_back(' ');
  }
  if (next() % 4)
    s.push_back('\n');
  return s;
}

// A script from the grammar, nested up to depth.
std::string valid_list(uint32_t &seed, int depth);

std::string valid_command(uint32_t &seed, int depth)
{
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  static const char *const words[] = {
      "true",    "false",    "echo a 'b c'", "cat",          "jobs",
      "history", "nosuch x", "echo",         "cat < a:\\in", "echo x > /dev/null"};
  int kind = depth > 0 ? int(next() % 6) : 0;
  std::string c;
  switch (kind) {
  case 1: c = "(" + valid_list(seed, depth - 1) + ")"; break;
  case 2:
    c = "if " + valid_list(seed, depth - 1) + "; then " + valid_list(seed, depth - 1) + "; else " +
        valid_list(seed, depth - 1) + "; fi";
    break;
  case 3:
    c = std::string(next() % 2 ? "while " : "until ") + valid_list(seed, depth - 1) + "; do " +
        valid_list(seed, depth - 1) + "; done";
    break;
  default: c = words[next() % (sizeof words / sizeof *words)];
  }
  if (next() % 4 == 0)
    c += " | " + std::string(words[next() % 4]);
  if (next() % 8 == 0)
    c += " &";
  return c;
}

std::string valid_list(uint32_t &seed, int depth)
{
  std::string s = valid_command(seed, depth);
  seed = seed * 1664525u + 1013904223u;
  int more = int((seed >> 8) % 3);
  for (int i = 0; i < more; i++)
    s += (i % 2 ? "\n" : "; ") + valid_command(seed, depth);
  return s;
}

// Waits for every job after root, then releases them.
void settle(vexsh_job_t *root)
{
  for (int i = 0; i < 2000 && vexsh_reap_jobs(root) > 0; i++)
    (void)dly_tsk(1);
  (void)vexsh_kill_later_jobs(root);
}

TEST(ShellFuzz, RandomTextsParseAndRunWithoutHarm)
{
  bool ran = false;
  EXPECT_TRUE(heap_fixture::run([&] {
    ran = true;
    vexsh_parse_init();
    vexsh_set_cmd_table(table);
    vexsh_job_t *root = vexsh_create_job(nullptr, nullptr);
    ASSERT_NE(root, nullptr);
    root->con_getc = get;
    root->con_putc = put;
    uint32_t seed = 20261219;
    int parsed = 0;
    for (int i = 0; i < 1500; i++) {
      std::string text = i % 3 ? valid_list(seed, 3) + "\n" : random_text(seed);
      if (const char *one = getenv("SHELL_FUZZ_TEXT")) {
        if (i > 0)
          break;
        text = one;
      }
      if (i % 7 == 0 && text.size() > 2)
        text.erase(seed % text.size(), 1);  // a valid script, mutated
      vexsh_node_t *tree = vexsh_parse_text(text.data(), int(text.size()));
      if (!tree)
        continue;
      parsed++;
      if (getenv("SHELL_FUZZ_TRACE"))
        fprintf(stderr, "[%d] %s\n--\n", i, text.c_str());
      budget = 40;
      polls = 3000;
      (void)vexsh_exec(root, tree);
      settle(root);
      (void)vexsh_free_tree(tree);
    }
    if (!getenv("SHELL_FUZZ_TEXT")) {
      EXPECT_GT(parsed, 100);
    }
    printf("%d texts parsed, %u jobs run\n", parsed, unsigned(vexsh_get_counters()->jobs_made));
    EXPECT_EQ(vexsh_nodes_made(), vexsh_nodes_freed());
    const vexsh_counters_t *c = vexsh_get_counters();
    EXPECT_EQ(c->jobs_made, c->jobs_freed + 1);  // the root is left
    EXPECT_EQ(c->pipes_made, c->pipes_deleted);
    EXPECT_EQ(vexsh_job_list(), root);
    EXPECT_EQ(root->next, nullptr);
    (void)vexsh_free_job(root);
    vexsh_set_cmd_table(nullptr);
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
