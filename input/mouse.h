// Polled mouse over the platform's mouse facility; positions in virtual pixels (8 per cell).
#pragma once
#include <cstdint>

constexpr int MOUSE_LEFT = 1;
constexpr int MOUSE_RIGHT = 2;

int mouse_init();
void mouse_show();
void mouse_hide();
int mouse_read(int* x, int* y);
int mouse_buttons();
void mouse_set_position(int x, int y);
