// The task-name table: one name per task id for diagnostics.
#include <string.h>

#include "comsvc/print/printk.h"

namespace {

char task_names[TASK_NAME_COUNT][TASK_NAME_SIZE];

// The id itself, or the caller's for 0; 0 when it cannot be found.
ID resolve(ID tid)
{
  if (tid != 0)
    return tid;
  ID self = 0;
  ER er = sns_ctx() ? iget_tid(&self) : get_tid(&self);
  return er == E_OK ? self : 0;
}

}  // namespace

void task_name_init(void)
{
  for (auto &name : task_names)
    name[0] = '\0';
}

void task_set_name(ID tid, const char *name)
{
  if (name == nullptr)
    return;
  tid = resolve(tid);
  if (tid < 1 || tid > TASK_NAME_COUNT)
    return;
  char *entry = task_names[tid - 1];
  strncpy(entry, name, TASK_NAME_SIZE - 1);
  entry[TASK_NAME_SIZE - 1] = '\0';
}

const char *task_get_name(ID tid)
{
  tid = resolve(tid);
  if (tid < 1 || tid > TASK_NAME_COUNT || task_names[tid - 1][0] == '\0')
    return "?";
  return task_names[tid - 1];
}
