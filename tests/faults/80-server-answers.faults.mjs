// The real program against a Jellyfin test server that answers the libraries with garbage:
// fields of the wrong type, a list cut short, one of 50 MB and one without end. Each time the
// Library tab must show its error with a retry (never a blank window, never an empty account),
// the page must go on answering, and once the server answers right a reload must show the
// libraries. A screen that shows "No libraries" for an answer it could not read shows a wrong
// result, counted as such.
import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, waitFor } from "../e2e/driver.mjs";
import { findModules, signIn } from "../e2e/page_client.mjs";

export const path = "server answers";

const UNREADABLE = "The server's answer cannot be read";
const TOO_LARGE = "The server's answer is too large";
// A page that stopped answering never takes a script; one that is only slow on a busy machine
// takes it well within this.
const PAGE_ANSWER_WAIT_MS = 30000;

let jellyfin;
let s;

export async function before() {
  jellyfin = await startServer({ host: "127.0.0.1", port: 0, serverName: "Living room", seed: library() });
  s = await launch();
  await signIn(s, jellyfin.url, "anna", "secret");
}

export async function after() {
  await s?.close();
  await jellyfin?.stop();
}

const text = () => s.exec("return document.body.innerText");

// Opens the Library tab with nothing kept of the server's answers, so that it asks the server
// however soon after the last answer this comes: the cache is emptied in memory first (a write of
// it still waiting then stores nothing), then its stored texts go.
async function fromTheServer() {
  await findModules(s, ["queryClient"]);
  await s.exec(`window.__client.queryClient.clear();
    for (const key of Object.keys(localStorage)) if (key.startsWith("quillmar-query-cache:")) localStorage.removeItem(key);
    location.href = "/libraries";`);
}

// Whether the page takes a script at all while the broken answer is on show.
async function answers() {
  let timer;
  const gaveUp = new Promise((resolve) => (timer = setTimeout(() => resolve(false), PAGE_ANSWER_WAIT_MS)));
  try {
    return await Promise.race([s.exec("return 1").then((v) => v === 1, () => false), gaveUp]);
  } finally {
    clearTimeout(timer);
  }
}

function broken(name, knob, shown) {
  return {
    name,
    async run() {
      jellyfin.knobs.set("/UserViews", knob);
      try {
        await fromTheServer();
        let seen = "";
        await waitFor(async () => {
          seen = await text().catch(() => "");
          return seen.includes(shown) || seen.includes("No libraries");
        }, { timeout: 30000, what: `"${shown}"` }).catch(() => {
          throw new Error(`the screen shows ${JSON.stringify(seen.slice(0, 200))}`);
        });
        if (seen.includes("No libraries")) return { wrong: 1, note: "an answer it could not read showed as an empty account" };
        if (!seen.includes("Retry")) throw new Error("the error has no retry");
        if (!(await answers())) throw new Error("the page no longer answers a script");
      } finally {
        jellyfin.knobs.clear("/UserViews");
      }
      await s.exec("location.reload()");
      await waitFor(async () => /\bMovies\b/.test(await text().catch(() => "")) && !(await text()).includes(shown), {
        timeout: 30000,
        what: "the libraries after a reload",
      });
      return {};
    },
  };
}

const MB = 1024 * 1024;

export const cases = [
  broken("the libraries as a text", { body: { Items: "Movies" } }, UNREADABLE),
  broken("a library whose name is a number", { body: { Items: [{ Id: ids.movies, Name: 7, Type: "CollectionFolder", CollectionType: "movies" }] } }, UNREADABLE),
  broken("a library whose image tags are a list", { body: { Items: [{ Id: ids.movies, Name: "Movies", Type: "CollectionFolder", ImageTags: ["p"] }] } }, UNREADABLE),
  broken("the list cut short", { body: '{"Items":[{"Id":"f0000000000000000000000000000001","Name":"Mo', contentType: "text/plain" }, UNREADABLE),
  broken("an answer of 50 MB", { flood: { bytes: 50 * MB } }, TOO_LARGE),
  broken("an answer of 50 MB that says so", { flood: { bytes: 50 * MB, declared: true } }, TOO_LARGE),
  broken("an answer without end", { flood: {} }, TOO_LARGE),
];
