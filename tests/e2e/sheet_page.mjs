// The together sheet of a program's page as a person uses it: its texts, its buttons pressed
// with the driver's clicks, and screenshots taken once it has faded in.
import { waitFor } from "./driver.mjs";

// Sheets open over the page in the order they opened: the last one shown is the one on top.
const TOP_DIALOG = `[...document.querySelectorAll('[role="dialog"]')].filter((e) => e.offsetParent !== null).pop()`;
const SHEET = `const d = ${TOP_DIALOG};
  return d ? { title: d.getAttribute("aria-label"), text: d.innerText, shown: document.querySelectorAll('[role="dialog"]').length } : null`;

// Whether the element b is what a click at its middle reaches, not covered by something else.
const ON_TOP = `(() => {
  const r = b.getBoundingClientRect();
  const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return e !== null && b.contains(e);
})()`;

// The screens under the one on top stay in the page, so a button is looked for in the open sheet
// or in the screen named by its test id, and one that is not covered comes first.
const FIND = `const [label, inDialog, within] = arguments;
  const root = inDialog ? ${TOP_DIALOG} : within ? document.querySelector('[data-testid="' + within + '"]') : document;
  if (!root) return null;
  const found = [...root.querySelectorAll('[role="button"],[role="link"],[role="switch"],[role="radio"]')].filter((b) => b.offsetParent !== null && (b.getAttribute("aria-label") ?? b.textContent) === label);
  const b = found.find((b) => (b.scrollIntoView({ block: "nearest" }), ${ON_TOP}));
  return b ? { element: b, at: JSON.stringify(b.getBoundingClientRect()) } : null;`;

// The sheet fades in: a screenshot waits until it and everything around it are fully drawn, and
// it is the sheet that is seen there.
const OPAQUE = `const b = ${TOP_DIALOG};
  if (!b) return false;
  for (let e = b; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return false;
  return ${ON_TOP};`;

const SEEN = `const b = ${TOP_DIALOG}; if (!b) return null; const r = b.getBoundingClientRect();
  const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return JSON.stringify(r) + " " + (e ? e.outerHTML.slice(0, 300) : null);`;

/** The sheet in session `s`'s page; `screenshot` takes a picture of the program's screen. */
export function sheetOf(s, screenshot = (name) => s.screenshot(name)) {
  const sheet = () => s.exec(SHEET);
  async function click(label, { inDialog = false, within = null } = {}) {
    // A button on a screen still sliding in is where the click lands only once it stands still.
    let before = null;
    const found = await waitFor(async () => {
      const now = await s.exec(FIND, [label, inDialog, within]);
      const still = now !== null && before !== null && now.at === before.at;
      before = now;
      return still ? now : null;
    }, { what: `the button "${label}" standing still`, timeout: 20000 });
    await s.cmd("POST", `/element/${Object.values(found.element)[0]}/click`, {});
  }
  async function sheetShows(title, ...texts) {
    let last = null;
    try {
      return await waitFor(async () => ((last = await sheet()), last && (title === null || last.title === title) && texts.every((t) => last.text.includes(t)) ? last : null), { what: `the "${title}" sheet with ${texts.join(", ")}`, timeout: 30000 });
    } catch (error) {
      throw new Error(`${error.message}; shown: ${JSON.stringify(last)}`);
    }
  }
  async function shot(name) {
    await waitFor(() => s.exec(OPAQUE), { what: "the sheet to finish fading in" }).catch(async (error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(await sheet())}; on top: ${await s.exec(SEEN)}`);
    });
    return screenshot(name);
  }
  async function closeSheet() {
    await click("Done", { inDialog: true });
    await waitFor(async () => (await sheet()) === null, { what: "the sheet to close" });
  }
  return { sheet, click, sheetShows, shot, closeSheet };
}
