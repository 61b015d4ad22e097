// The board's kernel tick. The board's kernel counts time in ticks of 10 ms and rounds every shorter
// sleep up to one, so where a thread counts idle passes or retries after a short pause, the count and
// the pause are in these ticks: a pass that finds nothing waits one tick for its data.
#pragma once

#include <chrono>

inline constexpr std::chrono::milliseconds kBoardTick{10};
