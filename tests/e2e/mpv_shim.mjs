// A libmpv that opens but cannot start, for tests of the program without its player: libmpv
// cannot be made to fail its start from outside (its options are the program's own), so its
// mpv_initialize is stood in for by one preloaded into the program, which answers as libmpv's
// does when its start fails. The rest of libmpv is the real one.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

const SHIM = `
int mpv_initialize(void *ctx) { (void)ctx; return -4; /* MPV_ERROR_INVALID_PARAMETER */ }
`;

/**
 * The environment that starts the program in `work` (a folder of the test's own) with that
 * libmpv, and with ALSA's null device for the page's sound, as this machine has no sound card.
 */
export function withoutMpv(work) {
  const shim = join(work, "mpv-initialize-fails.so");
  writeFileSync(join(work, "shim.c"), SHIM);
  execFileSync("cc", ["-shared", "-fPIC", "-o", shim, join(work, "shim.c")]);
  const alsa = join(work, "asound.conf");
  writeFileSync(alsa, "pcm.!default { type null }\n");
  return { LD_PRELOAD: shim, ALSA_CONFIG_PATH: alsa };
}
