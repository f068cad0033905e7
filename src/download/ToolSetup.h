#pragma once

class QWidget;
class YtdlpManager;

namespace ToolSetup {

// Installs yt-dlp when it is missing, behind a busy step, and shows "Setup Failed" over parent
// when that fails. Answers whether yt-dlp is there afterwards.
bool ensureYtdlpShown(QWidget *parent, YtdlpManager &manager);

} // namespace ToolSetup
