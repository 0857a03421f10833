// The keyboard device's state as the tests and fuzz targets look into it: the key-state table,
// the prefix counter and the key ring. Everything else reaches them only through
// platform/keyboard.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/keyboard.h"

extern uint8_t key_state[256];
extern int prefix_count;

// Slots of the key ring; at most KEY_QUEUE_SLOTS - 1 keys wait.
constexpr uint32_t KEY_QUEUE_SLOTS = 128;

struct KeyQueue {
  KeyCode slots[KEY_QUEUE_SLOTS];
  std::atomic<uint32_t> head;  // written only by the feeding side
  std::atomic<uint32_t> tail;  // written only by the readers
};
extern KeyQueue key_queue;
