// The silence between two songs of an album played by the page's audio session in the real
// program, against the same two tones concatenated into one file and played by one audio
// element of the same page (where nothing can fall between them but the measurement itself).
// Both are measured as wall time that no media time accounts for, across the change of song or
// across the junction inside the one file. Samples alternate between the two ways.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { ELEMENT_GAPS, INSTALL_PROBE, JUNCTION_GAP, SILENT_AUDIO_ENV, tone } from "../../tests/e2e/audio_probe.mjs";
import { findModules, signIn } from "../../tests/e2e/page_client.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { ids, library } from "../../tests/jellyfin/fixtures.mjs";

const rounds = Number(process.env.ROUNDS ?? 7);
const SECONDS = 3;
const work = mkdtempSync(join(tmpdir(), "quillmar-audio-bench-"));
const seed = library();
seed.items = seed.items.map((i) => (i.Id === ids.track1 || i.Id === ids.track2 ? { ...i, ParentId: ids.album, MediaType: "Audio", RunTimeTicks: SECONDS * 10_000_000 } : i));
const jellyfin = await startServer({ seed });
jellyfin.knobs.set(`/Audio/${ids.track1}/universal`, { file: await tone(work, "a.mp3", [440, SECONDS]) });
jellyfin.knobs.set(`/Audio/${ids.track2}/universal`, { file: await tone(work, "b.mp3", [660, SECONDS]) });
jellyfin.knobs.set("/bench/both.mp3", { file: await tone(work, "both.mp3", [440, SECONDS], [660, SECONDS]) });
const s = await launch({ env: SILENT_AUDIO_ENV });

const stats = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted.at(-1) };
};
const show = (label, { median, min, max }) => console.log(`${label}, median of ${rounds}: ${median.toFixed(1)} ms (min ${min.toFixed(1)}, max ${max.toFixed(1)})`);
const ok = (answer) => {
  if (!answer.ok) throw new Error(answer.value);
  return answer.value;
};

try {
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["audioSession", "playerState"]);
  ok(await s.execAsync(INSTALL_PROBE));
  const viaSession = async () => {
    await s.exec("window.__audio.samples.length = 0");
    ok(await s.execAsync("await window.__client.audioSession.play({ item: { Id: arguments[0], Type: 'MusicAlbum' } }); return null", [ids.album]));
    await waitFor(() => s.exec("return window.__client.playerState().status === 'ended'"), { what: "the album's end", timeout: 30000 });
    const { gaps } = await s.exec(ELEMENT_GAPS);
    ok(await s.execAsync("await window.__client.audioSession.stop(); return null"));
    return gaps[0];
  };
  const inOneElement = async () => {
    await s.exec("window.__audio.samples.length = 0");
    const n = await s.exec("const e = new Audio(arguments[0]); e.play(); return window.__audio.elements.indexOf(e)", [`${jellyfin.url}/bench/both.mp3`]);
    await waitFor(() => s.exec("return window.__audio.elements[arguments[0]].ended", [n]), { what: "the file's end", timeout: 30000 });
    const gap = await s.exec(JUNCTION_GAP, [SECONDS, n]);
    await s.exec("const e = window.__audio.elements[arguments[0]]; e.removeAttribute('src'); e.load()", [n]);
    return gap;
  };
  // One of each first, so both files are in the server's and the page's caches.
  await viaSession();
  await inOneElement();
  const program = [];
  const baseline = [];
  for (let i = 0; i < rounds; i++) {
    program.push(await viaSession());
    baseline.push(await inOneElement());
  }
  const p = stats(program);
  const b = stats(baseline);
  show("gap between two songs through the audio session", p);
  show("gap at the junction of the same tones in one file (baseline)", b);
  console.log(`ratio session / one file (medians): ${b.median > 0 ? (p.median / b.median).toFixed(2) : "n/a (baseline at or below 0 ms)"}`);
} finally {
  await s.close();
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
