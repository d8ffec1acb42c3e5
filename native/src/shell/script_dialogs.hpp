#pragma once

#include <webkit2/webkit2.h>

// The page's script dialogs as the launcher's own: alert(), confirm() and prompt() open a dialog
// modal to the launcher's window, titled with the product's name (WebKit's own would show
// "JavaScript - zelvo://app/"), and the page waits for its answer:
//   alert(text)             the text and OK
//   confirm(text)           the text, OK and Cancel: true for OK, false for any other close
//   prompt(text, default)   the text, an entry holding `default`, OK and Cancel: the entry's text
//                           for OK, null for any other close
// A page that asks before it is unloaded is let go without a question: the launcher's window
// closes when the user closes it.
namespace zelvo::shell {

// Answers the script dialogs of `view` from now on. Main thread only.
void use_launcher_script_dialogs(WebKitWebView* view);

}  // namespace zelvo::shell
