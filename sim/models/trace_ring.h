// The record a model keeps of what happened on its wires: the newest N
// entries, oldest first; older ones are overwritten.
#pragma once

template <typename T, int N>
struct trace_ring {
  T items[N];
  int first;
  int len;

  void add(const T &v)
  {
    items[(first + len) % N] = v;
    if (len < N)
      len++;
    else
      first = (first + 1) % N;
  }

  int count() const { return len; }

  // Entry i (0 = oldest): 0, or -1 when there is none.
  int get(int i, T *out) const
  {
    if (i < 0 || i >= len || !out)
      return -1;
    *out = items[(first + i) % N];
    return 0;
  }

  void clear()
  {
    first = 0;
    len = 0;
  }
};
