// The boot options: the command line split into named options with their
// values, parsed on the first query.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/bootopt/boot_opts_internal.h"
#include "platform/kernel/itron.h"

namespace {

struct parse_state {
  bool parsed;
  boot_option_t *first;
  boot_option_t *last;
  int count;
};

parse_state state;

void *heap_get(uint32_t size)
{
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, size, &blk) != E_OK)
    return nullptr;
  return blk;
}

char *heap_strndup(const char *s, size_t n)
{
  auto *copy = static_cast<char *>(heap_get(uint32_t(n + 1)));
  if (copy) {
    memcpy(copy, s, n);
    copy[n] = '\0';
  }
  return copy;
}

// A node of type T and its own copy of n bytes of text, both from the
// "HEAP" pool; null (nothing kept) when the pool cannot give both.
template <typename T>
T *heap_node(const char *text, size_t n, char **copy)
{
  auto *node = static_cast<T *>(heap_get(sizeof(T)));
  *copy = node ? heap_strndup(text, n) : nullptr;
  if (*copy == nullptr && node != nullptr) {
    (void)rel_mpl(HEAP_MPL_ID, node);
    node = nullptr;
  }
  return node;
}

// Appends one value (text of length n) to the option; false when the pool
// is out of memory.
bool add_value(boot_option_t *opt, const char *text, size_t n)
{
  char *copy;
  auto *v = heap_node<boot_option_value_t>(text, n, &copy);
  if (!v)
    return false;
  v->value = copy;
  v->next = nullptr;
  boot_option_value_t **tail = &opt->values;
  while (*tail)
    tail = &(*tail)->next;
  *tail = v;
  opt->nvalues++;
  return true;
}

// One word of the command line; false when the pool is out of memory (the
// parse then ends with the options taken so far).
bool add_word(char *word)
{
  char *eq = strchr(word, '=');
  size_t name_len = eq ? size_t(eq - word) : strlen(word);

  char *name;
  auto *opt = heap_node<boot_option_t>(word, name_len, &name);
  if (!opt)
    return false;
  *opt = {name, 0, nullptr, nullptr};
  if (state.last)
    state.last->next = opt;
  else
    state.first = opt;
  state.last = opt;
  state.count++;

  if (!eq)
    return true;
  const char *v = eq + 1;
  for (;;) {
    const char *comma = strchr(v, ',');
    size_t n = comma ? size_t(comma - v) : strlen(v);
    if (!add_value(opt, v, n))
      return false;
    if (!comma)
      return true;
    v = comma + 1;
  }
}

void boot_option_parse()
{
  state.parsed = true;
  const char *line = boot_cmdline_get();
  size_t len = strlen(line);
  auto *copy = static_cast<char *>(heap_get(uint32_t(len + 1)));
  if (!copy) {
    // No pool yet (or no memory): nothing was parsed, so a later query may
    // try again.
    state.parsed = false;
    return;
  }
  memcpy(copy, line, len + 1);

  char *p = copy;
  for (;;) {
    while (*p == ' ')
      ++p;
    if (*p == '\0')
      break;
    char *word = p;
    while (*p != ' ' && *p != '\0')
      ++p;
    bool last = *p == '\0';
    *p = '\0';
    if (!add_word(word) || last)
      break;
    ++p;
  }
  (void)rel_mpl(HEAP_MPL_ID, copy);
}

const boot_option_t *find(const char *name)
{
  for (const boot_option_t *o = boot_option_list(); o; o = o->next) {
    if (strcmp(o->name, name) == 0)
      return o;
  }
  return nullptr;
}

bool empty(const char *s) { return s == nullptr || *s == '\0'; }

}  // namespace

void boot_option_forget(void) { state = {}; }

const boot_option_t *boot_option_list(void)
{
  if (!state.parsed)
    boot_option_parse();
  return state.first;
}

int boot_option_count(const char *name)
{
  if (empty(name))
    return -1;
  const boot_option_t *o = find(name);
  return o ? int(o->nvalues) : -1;
}

const char *boot_option_value(const char *name, int index)
{
  if (empty(name) || index < 1)
    return "";
  const boot_option_t *o = find(name);
  if (!o)
    return "";
  const boot_option_value_t *v = o->values;
  for (int i = 1; v && i < index; ++i)
    v = v->next;
  return v ? v->value : "";
}

int boot_option_has(const char *name, const char *value)
{
  if (empty(name) || empty(value))
    return 0;
  for (const boot_option_t *o = boot_option_list(); o; o = o->next) {
    if (strcmp(o->name, name) != 0)
      continue;
    for (const boot_option_value_t *v = o->values; v; v = v->next) {
      if (strcmp(v->value, value) == 0)
        return 1;
    }
  }
  return 0;
}
