#pragma once
// WebDriver automation, compiled into the test host only (QUILLORY_AUTOMATION).
#include <webkit2/webkit2.h>

#include <functional>

namespace qhost {

#ifdef QUILLORY_AUTOMATION
inline constexpr bool kAutomated = true;
#else
inline constexpr bool kAutomated = false;
#endif

// Lets a WebDriver session drive the view that view() answers; does nothing
// in the shipped program. view must outlive the context.
void allow_automation(WebKitWebContext* context, const std::function<WebKitWebView*()>* view);

}  // namespace qhost
