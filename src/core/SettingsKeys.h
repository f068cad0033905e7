/*
 * Names the stored settings, so that readers and writers of a value share one spelling. The part
 * before the slash is the QSettings group. The strings are what is saved on users' machines:
 * changing one leaves the old value behind unread, while renaming a constant does no harm. They
 * are plain char pointers, which callers wrap, as DataFolder does with QLatin1String.
 */
#pragma once

// Every settings key the program reads or writes, in one place.
namespace SettingsKeys {

inline constexpr const char *requestServerPort = "requestServer/port";
inline constexpr const char *requestServerEnabled = "requestServer/enabled";
inline constexpr const char *requestServerAccepting = "requestServer/accepting";
inline constexpr const char *requestServerManualAddress = "requestServer/manualAddress";
inline constexpr const char *requestServerVenueName = "requestServer/venueName";

inline constexpr const char *kjRemoteEnabled = "kjRemote/enabled";
// A salted hash can be checked only with the salt it was made with, so this and the salt below
// have to be written together.
inline constexpr const char *kjRemotePasswordHash = "kjRemote/passwordHash";
inline constexpr const char *kjRemotePasswordSalt = "kjRemote/passwordSalt";
inline constexpr const char *kjRemoteHttpsPort = "kjRemote/httpsPort";
inline constexpr const char *kjRemoteCertificateIps = "kjRemote/certificateIps";

inline constexpr const char *rotationAutoRotate = "rotation/autoRotate";
inline constexpr const char *tickerCustomMessage = "ticker/customMessage";
inline constexpr const char *tickerScrollSpeed = "ticker/scrollSpeed";
inline constexpr const char *singerWindowBackgroundImagePath = "singerWindow/backgroundImagePath";
inline constexpr const char *singerWindowBackgroundRotationSeconds = "singerWindow/backgroundRotationSeconds";
inline constexpr const char *singerWindowBackgroundShuffle = "singerWindow/backgroundShuffle";
inline constexpr const char *qrOverlayMenuVisible = "qrOverlay/menuVisible";
inline constexpr const char *qrOverlayXFraction = "qrOverlay/xFraction";
inline constexpr const char *qrOverlayYFraction = "qrOverlay/yFraction";
inline constexpr const char *qrOverlaySizeFraction = "qrOverlay/sizeFraction";
inline constexpr const char *qrOverlayLastSaveDir = "qrOverlay/lastSaveDir";

inline constexpr const char *backgroundMusicEnabled = "backgroundMusic/enabled";
inline constexpr const char *backgroundMusicVolume = "backgroundMusic/volume";
inline constexpr const char *spotifyClientId = "spotify/clientId";
// A refresh token stands in for the user's sign-in, so its value should not be logged.
inline constexpr const char *spotifyRefreshToken = "spotify/refreshToken";
inline constexpr const char *spotifyPreferredDeviceId = "spotify/preferredDeviceId";
inline constexpr const char *spotifyVolume = "spotify/volume";
// Where the Spotify accounts service and Web API live, and the loopback port of the sign-in
// redirect; the defaults are the real services and the port registered with the client id.
inline constexpr const char *spotifyAccountsBaseUrl = "spotify/accountsBaseUrl";
inline constexpr const char *spotifyApiBaseUrl = "spotify/apiBaseUrl";
inline constexpr const char *spotifySignInPort = "spotify/signInPort";

// Read by DataFolder::downloadFolder(), which treats an empty value like a missing one, so
// clearing it brings back the default folder.
inline constexpr const char *downloadFolder = "download/folder";
// Each tool has its own key for this, so checking one does not put off the check of the other.
inline constexpr const char *ytdlpLastUpdateCheck = "ytdlp/lastUpdateCheck";
inline constexpr const char *denoLastUpdateCheck = "deno/lastUpdateCheck";
inline constexpr const char *denoInstalledZipSha256 = "deno/installedZipSha256";
inline constexpr const char *toolsYtdlpBaseUrl = "tools/ytdlpBaseUrl";
inline constexpr const char *toolsFfmpegBaseUrl = "tools/ffmpegBaseUrl";
inline constexpr const char *toolsDenoBaseUrl = "tools/denoBaseUrl";
// Stored in the "download" group, although the base addresses above it are in "tools".
inline constexpr const char *downloadVideoSiteBaseUrl = "download/videoSiteBaseUrl";

// A pattern, not a finished key: the band number has to be filled in with arg() first, so band 3
// becomes "equalizer/band3". Used as it stands, all bands would share one value.
inline constexpr const char *equalizerBand = "equalizer/band%1";
inline constexpr const char *themeName = "theme/name";
inline constexpr const char *mainWindowColumnSplitter = "mainWindow/columnSplitter";
inline constexpr const char *mainWindowLibraryColumns = "mainWindow/libraryColumns";
inline constexpr const char *incomingRequestsGeometry = "incomingRequests/geometry";
inline constexpr const char *incomingRequestsSplitterState = "incomingRequests/splitterState";

// The folder each file picker was last used in (where it opens next time).
inline constexpr const char *pickerImportSongsFolder = "pickers/importSongsFolder";
// The first "Folder" belongs to the picker's name, the second is the folder it remembers.
inline constexpr const char *pickerSongFolderFolder = "pickers/songFolderFolder";
inline constexpr const char *pickerBackgroundMusicFilesFolder = "pickers/backgroundMusicFilesFolder";
inline constexpr const char *pickerBackgroundMusicFolderFolder = "pickers/backgroundMusicFolderFolder";

} // namespace SettingsKeys
