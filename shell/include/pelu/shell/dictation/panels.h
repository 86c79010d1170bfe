#pragma once
// The two dictation panels on screen: the indicator at the bottom of the screen
// under the pointer, which follows its text's width, and the answer panel above
// it.
//
// Thread: update_indicator, show_answer, place_panel and the *_on_main functions
// on the main thread; hide_indicator and hide_answer from any thread (they hand
// their work to the main thread without waiting).

#include <string>

#include "pelu/framework/app.h"

namespace pelu::shell {

inline constexpr double kIndicatorHeight = 44;
inline constexpr double kIndicatorMargin = 28;
inline constexpr double kAnswerWidth = 440;
inline constexpr double kAnswerHeight = 260;
inline constexpr double kAnswerMargin = 84;

// Centres the window at the bottom of the monitor under the pointer (else the
// primary monitor), its lower edge `margin` points above the screen's lower edge.
// Without a monitor nothing happens; failures are ignored.
void place_panel(fw::App& app, fw::Window& window, double width, double height, double margin);

// Hands the indicator's data (a JSON object's text) to its page, sizes it to
// `width` (animated unless the system reduces motion) and orders it to the
// front without activating the program. Without the window nothing happens.
void update_indicator(fw::App& app, const std::string& indicator_json, double width);

// Hands the answer's data to the answer panel, places it and orders it front.
void show_answer(fw::App& app, const std::string& answer_json);

// Orders the indicator out (hidden, not closed).
void hide_indicator_on_main(fw::App& app);
// Orders the answer panel out and clears its page.
void hide_answer_on_main(fw::App& app);
void hide_indicator(const fw::AppHandle& app);
void hide_answer(const fw::AppHandle& app);

}  // namespace pelu::shell
