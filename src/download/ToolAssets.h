#pragma once

#include <QtGlobal>

// File names of the downloaded tools and of their publishers' release assets, in one place so a
// Windows build can use its own names.
namespace ToolAssets {

#ifdef Q_OS_WIN
inline constexpr const char *ytdlpExecutable = "yt-dlp.exe";
inline constexpr const char *ytdlpAsset = "yt-dlp.exe";
inline constexpr const char *ffmpegExecutable = "ffmpeg.exe";
inline constexpr const char *ffmpegAsset = "ffmpeg-master-latest-win64-gpl.zip";
inline constexpr const char *ffmpegArchiveFile = "ffmpeg-download.zip";
inline constexpr const char *denoExecutable = "deno.exe";
inline constexpr const char *denoAsset = "deno-x86_64-pc-windows-msvc.zip";
#else
inline constexpr const char *ytdlpExecutable = "yt-dlp";
inline constexpr const char *ytdlpAsset = "yt-dlp_linux";
inline constexpr const char *ffmpegExecutable = "ffmpeg";
inline constexpr const char *ffmpegAsset = "ffmpeg-master-latest-linux64-gpl.tar.xz";
inline constexpr const char *ffmpegArchiveFile = "ffmpeg-download.tar.xz";
inline constexpr const char *denoExecutable = "deno";
inline constexpr const char *denoAsset = "deno-x86_64-unknown-linux-gnu.zip";
#endif
inline constexpr const char *denoArchiveFile = "deno-download.zip";

// Checksum files published beside the assets.
inline constexpr const char *ytdlpChecksums = "SHA2-256SUMS";
inline constexpr const char *ffmpegChecksums = "checksums.sha256";
inline constexpr const char *denoChecksumSuffix = ".sha256sum";

// Where each publisher serves its newest release; each can be overridden by a setting.
inline constexpr const char *ytdlpDefaultBaseUrl = "https://github.com/yt-dlp/yt-dlp/releases/latest/download";
inline constexpr const char *ffmpegDefaultBaseUrl = "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest";
inline constexpr const char *denoDefaultBaseUrl = "https://github.com/denoland/deno/releases/latest/download";
inline constexpr const char *videoSiteDefaultBaseUrl = "https://www.youtube.com";

} // namespace ToolAssets
