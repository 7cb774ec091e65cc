// The facts the main window's page learns before its own scripts run. The shell calls this
// function with { mpv, dataDir, version, autoUpdate, inviteSite }.
/* exported initPage */
function initPage(config) {
  "use strict";
  window.__QUILLMAR_MPV__ = config.mpv;
  window.__QUILLMAR_DATA_DIR__ = config.dataDir;
  window.__QUILLMAR_VERSION__ = config.version;
  window.__QUILLMAR_AUTO_UPDATE__ = config.autoUpdate;
  window.__QUILLMAR_INVITE_SITE__ = config.inviteSite;
}
