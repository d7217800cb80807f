// The microcode partition placed as the DSP interface's tests place it.
#include "iav/iav_partition.cpp"
