// The calling page of a download command, as the download slots know it.
#pragma once

#include "appshell/app.h"
#include "installer/download_slots.h"

// The page load that `window` shows now. The webview and its page load tell
// pages apart: a reload or another page in the same window is a new page
// (the old one's script, and with it its download job, is gone), a history
// change within the document is not.
CallerPage caller_page(const appshell::Window& window);
