// Event words to the application: the middleware's reports through the
// event callback (0x4006xxxx) and the HMI words of the application's event
// queue (key presses and releases, motion).
#pragma once

#include <stdint.h>

// Middleware reports.
constexpr uint32_t MW_EVENT_ASYNC_DONE = 0x40060000u;       // an asynchronous operation finished
constexpr uint32_t MW_EVENT_ASYNC_FAIL = 0x40060001u;       // and failed
constexpr uint32_t MW_EVENT_SLOW_CARD = 0x40060004u;        // the card writes too slowly
constexpr uint32_t MW_EVENT_INDEX_REFRESHED = 0x4006000bu;  // the storage root's lists were rebuilt
constexpr uint32_t MW_EVENT_PLIST_FULL = 0x40060005u;       // a new recording needs a playlist, none is free
constexpr uint32_t MW_EVENT_SCAN_START = 0x4006000du;       // a drive's media files are being scanned
constexpr uint32_t MW_EVENT_SCAN_DONE = 0x4006000eu;        // and the scan ended
constexpr uint32_t MW_EVENT_PLIST_MISMATCH = 0x40060010u;   // a recording does not match its playlist

// HMI words: a key code or user command added to the press or release base.
constexpr uint32_t HMI_EVENT_KEY_PRESS = 0xfffe0000u;
constexpr uint32_t HMI_EVENT_KEY_RELEASE = 0xfffea000u;
constexpr uint32_t HMI_EVENT_MOTION = 0xfffe0020u;  // the motion detector saw a change
