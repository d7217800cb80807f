// The script language's scanner and parser: trees and errors for texts.
#include <gtest/gtest.h>

#include <string>

#include "init/heap_fixture.h"
#include "shell/script/vexsh_parse.h"

namespace {

// A tree written out: words joined by ",", redirections as <x >x >>x, "&"
// for background, "|" between stages, ";" between commands, parts of
// compound nodes in braces, subtrees in parentheses.
std::string show(const vexsh_node_t *n)
{
  // A null node gives an empty string, so an absent part of a compound node shows as {}.
  std::string s;
  for (; n; n = n->seq_next) {
    if (!s.empty())
      s += ";";
    // The outer loop follows seq_next from the first stage of a pipeline only; the later stages
    // are reached through pipe_next.
    for (const vexsh_node_t *st = n; st; st = st->pipe_next) {
      if (st != n)
        s += "|";
      switch (st->type) {
      case VEXSH_NODE_CMD:
        if (st->subtree)
          s += "(" + show(st->subtree) + ")";
        // The comma depends on the index and not on the word, so an empty word stays visible: echo
        // '' x gives "echo,,x".
        for (int i = 0; i < st->argc; i++)
          s += (i ? "," : "") + std::string(st->argv[i]);
        break;
      case VEXSH_NODE_IF:
        s += "if{" + show(vexsh_node_part(st, VEXSH_PART_COND)) + "}{" +
             show(vexsh_node_part(st, VEXSH_PART_BODY)) + "}{" + show(vexsh_node_part(st, VEXSH_PART_ELSE)) +
             "}";
        break;
      // Whatever is neither a command nor an if lands here, and anything but a while is written as
      // until. A new node type needs its own case.
      default:
        s += std::string(st->type == VEXSH_NODE_WHILE ? "while" : "until") + "{" +
             show(vexsh_node_part(st, VEXSH_PART_COND)) + "}{" + show(vexsh_node_part(st, VEXSH_PART_BODY)) +
             "}";
        break;
      }
      // An empty path means no redirection. The three are written in a fixed order, whatever their
      // order in the text.
      if (st->in_path[0])
        s += std::string(" <") + st->in_path;
      if (st->out_path[0])
        s += std::string(" >") + st->out_path;
      if (st->append_path[0])
        s += std::string(" >>") + st->append_path;
      // The flag is written for the stage that carries it: "a | b | c &" gives "a|b|c &", with
      // only the last stage marked.
      if (st->background)
        s += " &";
    }
  }
  return s;
}

// In each case exactly one of tree and error is set; tree decides which branch of the test runs.
struct parse_case {
  const char *text;
  const char *tree;  // nullptr: the parse fails with error
  const char *error;
};

TEST(ShellParse, TextsGiveTreesOrTheFirstError)
{
  const parse_case cases[] = {
      {"ls\n", "ls", nullptr},
      {"ls", nullptr, "line 1: syntax error ''"},
      {"echo a;", "echo,a", nullptr},
      {"echo a;\n", nullptr, "line 1: syntax error '\n'"},
      {"echo a; echo b\n", "echo,a;echo,b", nullptr},
      {"echo a;; echo b\n", nullptr, "line 1: syntax error ';'"},
      {"\n\nls\n\n\nls\n", "ls;ls", nullptr},
      {"\n\n", nullptr, "line 3: syntax error ''"},
      {"", nullptr, "line 1: syntax error ''"},
      {"if true; then echo y; else echo n; fi\n", "if{true}{echo,y}{echo,n}", nullptr},
      {"if true then echo y; fi\n", nullptr, "line 1: syntax error 'then'"},
      {"while false; do echo x; done\n", "while{false}{echo,x}", nullptr},
      {"until a\ndo b\ndone\n", "until{a}{b}", nullptr},
      {"while a; do done\n", nullptr, "line 1: syntax error 'done'"},
      {"echo done\n", nullptr, "line 1: syntax error 'done'"},
      {"iffy fi2\n", "iffy,fi2", nullptr},
      {"cat < in > out >> log\n", "cat <in >out >>log", nullptr},
      {"cat > a > b\n", "cat >a", nullptr},
      {"(ls; ls) > f &\n", "(ls;ls) >f &", nullptr},
      {"(\nls)\n", nullptr, "line 1: syntax error '\n'"},
      {"(ls;)\n", nullptr, "line 1: syntax error ')'"},
      {"if a; then b; fi > f\n", nullptr, "line 1: syntax error '>'"},
      {"a | b | c &\n", "a|b|c &", nullptr},
      {"a & b\n", nullptr, "line 1: syntax error 'b'"},
      {"echo 'a b' c\n", "echo,a b,c", nullptr},
      {"echo '' x\n", "echo,,x", nullptr},
      {"echo 'a''b' ab'cd'\n", "echo,a,ab,cd", nullptr},
      {"echo a#b # comment\n", "echo,a#b", nullptr},
      {"echo \"a\"\n", nullptr, "line 1: syntax error '\"'"},
      {"echo a\r\n", nullptr, "line 1: syntax error '\r'"},
      {"echo [a]\n", nullptr, "line 1: syntax error '['"},
      {"echo 'abc\nls\n", "echo;ls", nullptr},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", nullptr},
  };
  heap_fixture::run([&] {
    vexsh_parse_init();
    for (const parse_case &c : cases) {
      vexsh_node_t *t = vexsh_parse_text(c.text, int(strlen(c.text)));
      if (c.tree) {
        // A failed expectation does not stop the loop, so the remaining cases still run; hence the
        // null check before show.
        EXPECT_NE(t, nullptr) << c.text << vexsh_parse_error();
        if (t) {
          EXPECT_EQ(show(t), c.tree) << c.text;
        }
        // Good cases come after bad ones in the table, so this also shows that a success clears
        // the previous error text.
        EXPECT_STREQ(vexsh_parse_error(), "ok") << c.text;
      } else {
        // The caller gets no tree to free here. Nodes made before the error must be released by
        // the parser itself, or the two counters after the loop would differ.
        EXPECT_EQ(t, nullptr) << c.text << " gave " << (t ? show(t) : "");
        EXPECT_STREQ(vexsh_parse_error(), c.error) << c.text;
      }
      (void)vexsh_free_tree(t);
    }
    // Every node made was given back, after the good and the bad parses.
    EXPECT_EQ(vexsh_nodes_made(), vexsh_nodes_freed());
  });
}

TEST(ShellParse, CommentLinesCountAndLongWordsAreRefused)
{
  heap_fixture::run([&] {
    vexsh_parse_init();
    const char text[] = "# a comment\nls\n";
    vexsh_node_t *t = vexsh_parse_text(text, int(strlen(text)));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->argc, 1);
    // Counting starts at 1 and each newline adds one, the one ending the comment included: two
    // newlines give 3.
    EXPECT_EQ(vexsh_parse_lines(), 3);
    (void)vexsh_free_tree(t);
    // 63 characters fit a word, in a command and a redirection, quoted or not.
    std::string fits(63, 'w');
    // The quotes do not count towards the length: the quoted form takes 65 characters in the text
    // and still fits.
    for (const std::string &line :
         {"echo " + fits + " > " + fits + "\n", "echo '" + fits + "' > '" + fits + "'\n"}) {
      t = vexsh_parse_text(line.c_str(), int(line.size()));
      // This has to be an ASSERT, because t is dereferenced right after it.
      ASSERT_NE(t, nullptr) << vexsh_parse_error();
      EXPECT_EQ(std::string(t->argv[1]), fits);
      EXPECT_EQ(std::string(t->out_path), fits);
      (void)vexsh_free_tree(t);
    }
    // One more fails the whole text: a cut name could be another file's.
    std::string over(64, 'w');
    // The message quotes only the first 40 characters of the refused word, while the length it
    // states is the full 64.
    std::string shown = "'" + std::string(40, 'w') + "'";
    // The text with the long word on its second line must stay last: the exact message checked
    // after the loop is the one this pass leaves behind.
    for (const std::string &line :
         {"rm d:\\" + std::string(297, 'w') + "\n", "echo " + over + "\n", "echo x > " + over + "\n",
          "echo '" + over + "'\n", "ls\nrm " + over + "\nls\n"}) {
      t = vexsh_parse_text(line.c_str(), int(line.size()));
      EXPECT_EQ(t, nullptr) << line;
      (void)vexsh_free_tree(t);
      EXPECT_NE(std::string(vexsh_parse_error()).find("word too long ("), std::string::npos)
          << vexsh_parse_error();
    }
    EXPECT_EQ(std::string(vexsh_parse_error()), "line 2: word too long (64 characters, at most 63) " + shown);
    EXPECT_EQ(vexsh_nodes_made(), vexsh_nodes_freed());
  });
}

TEST(ShellParse, ScriptsBeyondTheNodeListOrNestingAreRefused)
{
  heap_fixture::run([&] {
    vexsh_parse_init();
    std::string big;
    // Each line makes one command node. Together with the 1024 lines accepted below, this places
    // the limit somewhere from 1024 to 1999 nodes without fixing its exact value.
    for (int i = 0; i < 2000; i++)
      big += "echo " + std::to_string(i) + "\n";
    EXPECT_EQ(vexsh_parse_text(big.c_str(), int(big.size())), nullptr);
    // The result code tells a text that is too large from one that is wrong, as both return null.
    EXPECT_EQ(vexsh_parse_result(), VEXSH_PARSE_TOO_BIG);
    EXPECT_NE(std::string(vexsh_parse_error()).find("script too large"), std::string::npos)
        << vexsh_parse_error();
    // 1024 nodes still fit.
    std::string fits;
    for (int i = 0; i < 1024; i++)
      fits += "echo x\n";
    vexsh_node_t *t = vexsh_parse_text(fits.c_str(), int(fits.size()));
    EXPECT_NE(t, nullptr) << vexsh_parse_error();
    (void)vexsh_free_tree(t);

    // The parentheses are balanced and the text ends with a newline, so depth is the only reason
    // to refuse it.
    std::string deep;
    for (int i = 0; i < 300; i++)
      deep += "(";
    deep += "ls";
    for (int i = 0; i < 300; i++)
      deep += ")";
    deep += "\n";
    EXPECT_EQ(vexsh_parse_text(deep.c_str(), int(deep.size())), nullptr);
    EXPECT_EQ(vexsh_parse_result(), VEXSH_PARSE_STACK);
    EXPECT_NE(std::string(vexsh_parse_error()).find("parser stack overflow"), std::string::npos);
    // The counters must agree here too, after two parses that were given up partway and one that
    // succeeded.
    EXPECT_EQ(vexsh_nodes_made(), vexsh_nodes_freed());
  });
}

}  // namespace
