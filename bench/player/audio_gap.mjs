// The silence heard between two songs of an album that the page's audio session plays in the
// real program, against the same two songs joined in one file and played by one audio element
// of the same page: where nothing falls between them but what the file has. Both are heard the
// same way, through a PulseAudio daemon of the benchmark's own whose null sink is recorded, the
// silence at the join found in the samples. The two ways alternate, round after round.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { INSTALL_PROBE, tone } from "../../tests/e2e/audio_probe.mjs";
import { startPulse, songsHeard } from "../../tests/e2e/heard.mjs";
import { findModules, signIn } from "../../tests/e2e/page_client.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { ids, library } from "../../tests/jellyfin/fixtures.mjs";
import { alternate, median } from "../stats.mjs";

const rounds = Number(process.env.ROUNDS ?? 7);
const SECONDS = 3;
const TONES = [440, 660];
const work = mkdtempSync(join(tmpdir(), "quillmar-audio-bench-"));
const seed = library();
seed.items = seed.items.map((i) => (i.Id === ids.track1 || i.Id === ids.track2 ? { ...i, ParentId: ids.album, MediaType: "Audio", RunTimeTicks: SECONDS * 10_000_000 } : i));
const jellyfin = await startServer({ seed });
jellyfin.knobs.set(`/Audio/${ids.track1}/universal`, { file: await tone(work, "a.mp3", [TONES[0], SECONDS]) });
jellyfin.knobs.set(`/Audio/${ids.track2}/universal`, { file: await tone(work, "b.mp3", [TONES[1], SECONDS]) });
jellyfin.knobs.set("/bench/joined.mp3", { file: await tone(work, "joined.mp3", [TONES[0], SECONDS], [TONES[1], SECONDS]) });
const pulse = await startPulse();
const s = await launch({ env: pulse.env });

const ok = (answer) => {
  if (!answer.ok) throw new Error(answer.value);
  return answer.value;
};

/** The silence (ms) heard at the join of the two tones while `play` plays them and until `done`. */
async function joinHeard(play, done) {
  const recording = await pulse.record();
  await sleep(300);
  await play();
  await done();
  await sleep(1000);
  const { samples } = await recording.stop();
  const songs = songsHeard(samples, TONES);
  if (songs.length !== 2 || songs[0].tone !== TONES[0] || songs[1].tone !== TONES[1]) throw new Error(`heard ${JSON.stringify(songs)}`);
  // A silence inside either song counts too: it is heard as much as one at the join.
  return songs[1].before + songs.flatMap((x) => x.inside).reduce((sum, x) => sum + x.ms, 0);
}

const show = (label, xs) =>
  console.log(`${label}: median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`);

try {
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["audioSession", "playerState"]);
  ok(await s.execAsync(INSTALL_PROBE));
  const viaSession = () =>
    joinHeard(
      async () => ok(await s.execAsync("await window.__client.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum' } }); return null", [ids.album])),
      async () => {
        await waitFor(() => s.exec("return window.__client.playerState().status === 'ended'"), { what: "the album's end", timeout: 30000 });
        ok(await s.execAsync("await window.__client.audioSession().stop(); return null"));
      },
    );
  const inOneFile = () =>
    joinHeard(
      () => s.exec("window.__joined = new Audio(arguments[0]); window.__joined.play()", [`${jellyfin.url}/bench/joined.mp3`]),
      async () => {
        await waitFor(() => s.exec("return window.__joined.ended"), { what: "the file's end", timeout: 30000 });
        await s.exec("window.__joined.removeAttribute('src'); window.__joined.load()");
      },
    );
  // One of each first, so both are in the server's and the page's caches.
  await viaSession();
  await inOneFile();
  const [program, baseline] = await alternate(rounds, viaSession, inOneFile);
  show(`silence heard between two songs through the audio session, ${rounds} rounds`, program);
  show("silence heard at the join of the same songs in one file (baseline)", baseline);
  const p = median(program);
  const b = median(baseline);
  const ratio = b > 0 ? (p / b).toFixed(2) : "n/a (no silence at the baseline's join)";
  console.log(`ratio session / one file (medians): ${ratio}; session - one file: ${(p - b).toFixed(1)} ms`);
} finally {
  await s.close();
  await pulse.stop();
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
