// The timings and sizes of the administration screens.
export const SESSION_REFRESH_MS = 5000;
export const TASK_REFRESH_MS = 2000;
/** How often the task list is read while no task runs. */
export const TASK_IDLE_REFRESH_MS = 30_000;
export const LIBRARY_REFRESH_MS = 2000;
export const REFRESH_BACKOFF_CAP_MS = 60_000;
export const ADMIN_WIDE = 900;
/** From this content width an editor embedded beside the user list has room for two columns. */
export const EMBEDDED_EDITOR_WIDE = 1280;
export const ACTIVITY_PAGE_SIZE = 50;
export const LOG_CHUNK_BYTES = 262_144;
export const MESSAGE_TIMEOUT_MS = 15_000;
export const MESSAGE_HEADER = 'Message from the server';
export const MESSAGE_MAX_LENGTH = 500;
/** Sessions idle for longer are not listed. */
export const ACTIVE_WITHIN_SECONDS = 960;
export const ACCESS_FRESH_MS = 5 * 60_000;
export const ACCESS_KEPT_MS = 30 * 60_000;
/** After a restart or a shutdown the system information is read again this much later. */
export const SYSTEM_RECHECK_MS = 15_000;
export const SEARCH_DELAY_MS = 250;
export const MAX_SEARCH_MATCHES = 2000;
export const TICKS_PER_MS = 10_000;
