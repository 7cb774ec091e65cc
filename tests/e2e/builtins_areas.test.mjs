// The event, image, menu and tray functions of the shell, in the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import { createInterface } from "node:readline";
import { launch, menusShown, waitFor } from "./driver.mjs";

let s, data;
before(async () => {
  s = await launch();
  data = join(s.dataHome, "com.marovex.quillmar.desktop");
  // Every event the page hears through the listeners the tests add below.
  await s.exec(`window.__heard = [];`);
});
after(async () => {
  await s?.close();
});

const invoke = (name, args = {}) =>
  s.execAsync(`return await window.__quillmarShell.invoke(arguments[0], arguments[1]);`, [name, args]);

async function ok(name, args) {
  const r = await invoke(name, args);
  assert.equal(r.ok, true, `${name}: ${r.value}`);
  return r.value;
}

// Registers a listener whose handler records what it hears under a tag.
async function listen(tag, event, target) {
  const r = await s.execAsync(
    `return await window.__quillmarShell.invoke("event:listen", {
       event: arguments[1], target: arguments[2],
       handler: (e) => window.__heard.push({ tag: arguments[0], ...e }) });`,
    [tag, event, target ?? null],
  );
  assert.equal(r.ok, true, r.value);
  return r.value;
}

const heard = () => s.exec(`return window.__heard;`);
const clearHeard = () => s.exec(`window.__heard = [];`);

// Deliveries are scripts run in the page after the call returns; a marker event sent last
// shows that everything sent before it has arrived.
async function settle() {
  const mark = `settle-${Math.random().toString(36).slice(2)}`;
  const id = await listen("__settle", mark);
  await ok("event:emit", { event: mark });
  await waitFor(async () => (await heard()).some((e) => e.event === mark), { what: "the marker event" });
  await ok("event:unlisten", { event: mark, eventId: id });
  return (await heard()).filter((e) => e.tag !== "__settle");
}

test("functions outside the areas' lists, or called without the page's grant, are refused", async () => {
  for (const area of ["event", "image", "menu", "tray"]) {
    assert.deepEqual(await invoke(`${area}:nope`), { ok: false, value: `Command ${area}:nope not found` });
  }
  // A sandboxed frame reaches the message handler but not the bridge's secret.
  const names = ["event:emit", "image:new", "menu:new", "tray:new"];
  const r = await s.execAsync(`
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.srcdoc = \`<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmarShell;
      Promise.all(${JSON.stringify(names)}.map((name) => h
        ? h.postMessage({ name, args: {} }).then(() => "answered", (e) => String(e && e.message || e))
        : Promise.resolve("no handler")))
        .then((v) => parent.postMessage(v, "*"));
    <\\/script>\`;
    const answer = new Promise((resolve) => addEventListener("message", (e) => {
      if (e.source === frame.contentWindow) resolve(e.data);
    }));
    document.body.appendChild(frame);
    const v = await answer;
    frame.remove();
    return v;`);
  assert.equal(r.ok, true, r.value);
  if (!r.value.includes("no handler")) {
    assert.deepEqual(r.value, names.map((n) => `Command ${n} not allowed by ACL`));
  }
});

test("events reach the listeners their target selects, and no others", async () => {
  await clearHeard();
  const any = await listen("any", "qm-test");
  const main = await listen("main", "qm-test", "main");
  const other = await listen("other", "qm-test", "other");
  await listen("unrelated", "qm-other");
  assert.equal(typeof any, "number");
  assert.equal(new Set([any, main, other]).size, 3);

  const cases = [
    ["event:emit", { event: "qm-test", payload: { n: 1 } }, ["any", "main", "other"]],
    ["event:emit_to", { target: "main", event: "qm-test", payload: [2] }, ["any", "main"]],
    ["event:emit_to", { target: "other", event: "qm-test", payload: "three" }, ["other"]],
    ["event:emit_to", { target: "nowhere", event: "qm-test" }, []],
  ];
  for (const [name, args, tags] of cases) {
    await clearHeard();
    assert.equal(await ok(name, args), null);
    const got = await settle();
    assert.deepEqual(got.map((e) => e.tag).sort(), [...tags].sort(), `${name} ${JSON.stringify(args)}`);
    for (const e of got) {
      assert.equal(e.event, "qm-test");
      assert.deepEqual(e.payload, args.payload ?? null);
      assert.equal(e.id, { any, main, other }[e.tag]);
    }
  }

  await clearHeard();
  assert.equal(await ok("event:unlisten", { event: "qm-test", eventId: main }), null);
  await ok("event:emit", { event: "qm-test" });
  assert.deepEqual((await settle()).map((e) => e.tag).sort(), ["any", "other"]);
});

test("event arguments are checked and the shell's own event names are not the page's to emit", async () => {
  const cases = [
    ["event:listen", { event: "has space", handler: 1 }, /^Event names hold only letters/],
    ["event:emit", { event: "" }, /^Event names hold only letters/],
    ["event:emit", { event: "shell://menu-item", payload: { id: "forged" } }, /come from the shell alone/],
    ["event:emit_to", { target: "main", event: "shell://anything" }, /come from the shell alone/],
    ["event:listen", { event: "qm-test" }, /needs the page's handler/],
    ["event:emit_to", { event: "qm-test" }, /missing required key target/],
  ];
  for (const [name, args, text] of cases) {
    const r = await invoke(name, args);
    assert.equal(r.ok, false, name);
    assert.match(r.value, text, `${name} ${JSON.stringify(args)}`);
  }
  // The shell's events can be listened to.
  assert.equal(typeof (await listen("menu", "shell://menu-item")), "number");
});

test("a page that loads anew keeps none of the earlier page's listeners", async () => {
  await listen("before-reload", "qm-reload");
  await s.exec(`window.__beforeReload = true; location.reload();`);
  await waitFor(async () => s.exec(`return !window.__beforeReload && document.readyState === "complete" && !!window.__quillmarShell`), {
    what: "the reloaded page",
  });
  await s.exec(`window.__heard = [];`);
  await listen("after-reload", "qm-reload");
  await ok("event:emit", { event: "qm-reload", payload: 1 });
  assert.deepEqual((await settle()).map((e) => e.tag), ["after-reload"]);
  await listen("menu", "shell://menu-item");
});

function ffmpegImage(file, color, size, format = "rgba") {
  mkdirSync(dirname(file), { recursive: true });
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${color}:s=${size},format=${format}`,
    "-frames:v", "1", file]);
  return file;
}

test("images are made from pixels, PNG or JPEG bytes and data-folder files, and read back", async () => {
  const pixels = [255, 0, 0, 255, 0, 0, 255, 128];
  const made = await ok("image:new", { rgba: pixels, width: 2, height: 1 });
  assert.equal(typeof made, "number");
  assert.deepEqual(await ok("image:size", { rid: made }), { width: 2, height: 1 });
  assert.deepEqual(await ok("image:rgba", { rid: made }), pixels);

  const png = ffmpegImage(join(data, "pics", "red.png"), "red", "4x2");
  const jpeg = ffmpegImage(join(data, "pics", "blue.jpg"), "blue", "4x4", "yuvj420p");
  const outside = ffmpegImage(join(s.dataHome, "outside.png"), "red", "4x2");
  symlinkSync(outside, join(data, "pics", "link-out.png"));
  writeFileSync(join(data, "pics", "fake.png"), "GIF89a not a png");

  const red = Array.from({ length: 8 }, () => [255, 0, 0, 255]).flat();
  const fromBytes = await ok("image:from_bytes", { bytes: [...readFileSync(png)] });
  assert.deepEqual(await ok("image:size", { rid: fromBytes }), { width: 4, height: 2 });
  assert.deepEqual(await ok("image:rgba", { rid: fromBytes }), red);
  const fromJpeg = await ok("image:from_bytes", { bytes: [...readFileSync(jpeg)] });
  assert.deepEqual(await ok("image:size", { rid: fromJpeg }), { width: 4, height: 4 });
  const jpegPixels = await ok("image:rgba", { rid: fromJpeg });
  assert.equal(jpegPixels.length, 64);
  assert.ok(jpegPixels.every((v, i) => (i % 4 === 3 ? v === 255 : true)), "a JPEG is opaque");
  assert.ok(jpegPixels[2] > 200 && jpegPixels[0] < 60, "and blue");

  for (const path of ["pics/red.png", join(data, "pics", "red.png"), "pics/../pics/red.png"]) {
    const rid = await ok("image:from_path", { path });
    assert.deepEqual(await ok("image:rgba", { rid }), red, path);
  }

  const refusals = [
    ["image:new", { rgba: [1, 2, 3], width: 1, height: 1 }, "The image needs 4 RGBA values for 1 by 1 pixels, not 3."],
    ["image:new", { rgba: [0, 0, 0, 256], width: 1, height: 1 }, "The image's pixel values must be whole numbers from 0 to 255."],
    ["image:new", { rgba: [], width: 0, height: 1 }, "The image's width must be a whole number from 1 to 16384."],
    ["image:from_bytes", { bytes: [...Buffer.from("GIF89a")] }, "The bytes are neither a PNG nor a JPEG image."],
    ["image:from_bytes", { bytes: [...readFileSync(png).subarray(0, 40)] }, /^The image cannot be decoded/],
    ["image:from_path", { path: "pics/fake.png" }, "The bytes are neither a PNG nor a JPEG image."],
    ["image:from_path", { path: "pics/missing.png" }, "The file pics/missing.png does not exist."],
    ["image:from_path", { path: "../outside.png" }, "The path ../outside.png lies outside the application data folder."],
    ["image:from_path", { path: outside }, `The path ${outside} lies outside the application data folder.`],
    ["image:from_path", { path: "pics/link-out.png" }, "The path pics/link-out.png lies outside the application data folder."],
    ["image:from_path", { path: "/etc/passwd" }, "The path /etc/passwd lies outside the application data folder."],
    ["image:from_path", { path: "pics" }, "The path pics is not a file."],
  ];
  for (const [name, args, text] of refusals) {
    const r = await invoke(name, args);
    assert.equal(r.ok, false, `${name} ${JSON.stringify(args).slice(0, 80)}`);
    if (text instanceof RegExp) assert.match(r.value, text);
    else assert.equal(r.value, text);
  }

  // A closed handle names nothing any more, and closes only once.
  assert.equal(await ok("resources:close", { rid: made }), null);
  assert.deepEqual(await invoke("image:size", { rid: made }), { ok: false, value: `There is no image with the id ${made}.` });
  assert.deepEqual(await invoke("resources:close", { rid: made }), {
    ok: false,
    value: `There is no resource with the id ${made}.`,
  });
});

const item = (args) => ok("menu:new", args);
const view = (m) => ok("menu:items", { rid: m.rid }).then((items) => items.map((i) => i.id));


// A PNG of a few dozen bytes whose header claims `width` by `height` pixels.
function claimingPng(width, height) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, "ascii"), body]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(typed));
    return Buffer.concat([head, typed, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.alloc(64))), chunk("IEND", Buffer.alloc(0))]);
}

test("an image whose header claims too much is refused from its header, and decoding holds up no other call", async () => {
  const refusals = [
    [60000, 60000, "The image is larger than 16384 pixels a side."],
    [16000, 16000, "The image has too many pixels."],
    [16385, 1, "The image is larger than 16384 pixels a side."],
  ];
  for (const [width, height, text] of refusals) {
    const bytes = claimingPng(width, height);
    assert.ok(bytes.length < 120);
    assert.deepEqual(await invoke("image:from_bytes", { bytes: [...bytes] }), { ok: false, value: text }, `${width}x${height}`);
    writeFileSync(join(data, "pics", "claims.png"), bytes);
    assert.deepEqual(await invoke("image:from_path", { path: "pics/claims.png" }), { ok: false, value: text });
  }

  // While a large picture decodes, a call sent after it is answered first.
  ffmpegImage(join(data, "pics", "large.png"), "green", "8192x8192");
  const small = await ok("image:new", { rgba: [1, 2, 3, 4], width: 1, height: 1 });
  const order = await s.execAsync(`const order = [];
    const call = (name, args, tag) => window.__quillmarShell.invoke(name, args).then((v) => order.push([tag, v]));
    await Promise.all([call("image:from_path", { path: "pics/large.png" }, "large"),
                       call("image:size", { rid: arguments[0] }, "size")]);
    return order;`, [small]);
  assert.equal(order.ok, true, order.value);
  assert.deepEqual(order.value.map(([tag]) => tag), ["size", "large"]);
  assert.deepEqual(await ok("image:size", { rid: order.value[1][1] }), { width: 8192, height: 8192 });
  await ok("resources:close", { rid: order.value[1][1] });
});
test("menus are built, read and changed item by item", async () => {
  const open = await item({ kind: "item", id: "open", text: "Open", accelerator: "CmdOrCtrl+Shift+O" });
  assert.equal(open.id, "open");
  assert.equal(open.kind, "item");
  const check = await item({ kind: "check", id: "loop", text: "Loop", checked: true });
  const sep = await item({ kind: "predefined", item: "separator" });
  const copy = await item({ kind: "predefined", item: "copy" });
  const icon = await item({ kind: "icon", id: "pic", text: "Picture", icon: await ok("image:new", { rgba: [0, 0, 0, 255], width: 1, height: 1 }) });
  const sub = await item({ kind: "submenu", id: "more", text: "More", items: [check.rid] });
  const menu = await item({ kind: "menu", id: "top", items: [open.rid, sub.rid] });
  assert.equal(menu.kind, "menu");
  assert.deepEqual(await view(menu), ["open", "more"]);

  const steps = [
    ["menu:append", { rid: menu.rid, items: [sep.rid, copy.rid] }, null, ["open", "more", "separator", "copy"]],
    ["menu:prepend", { rid: menu.rid, items: [icon.rid] }, null, ["pic", "open", "more", "separator", "copy"]],
    ["menu:insert", { rid: menu.rid, items: [check.rid], position: 2 }, null, ["pic", "open", "loop", "more", "separator", "copy"]],
    ["menu:remove", { rid: menu.rid, item: check.rid }, null, ["pic", "open", "more", "separator", "copy"]],
    ["menu:remove_at", { rid: menu.rid, position: 0 }, { rid: icon.rid, id: "pic", kind: "icon" }, ["open", "more", "separator", "copy"]],
    ["menu:remove_at", { rid: menu.rid, position: 9 }, null, ["open", "more", "separator", "copy"]],
  ];
  for (const [name, args, answer, after] of steps) {
    assert.deepEqual(await ok(name, args), answer, name);
    assert.deepEqual(await view(menu), after, name);
  }
  assert.deepEqual(await ok("menu:get", { rid: menu.rid, id: "more" }), sub);
  assert.deepEqual(await ok("menu:get", { rid: menu.rid, id: "loop" }), null, "get looks at the menu's own items");

  const reads = [
    ["menu:text", { rid: open.rid }, "Open"],
    ["menu:set_text", { rid: open.rid, text: "Open_File…" }, null],
    ["menu:text", { rid: open.rid }, "Open_File…"],
    ["menu:text", { rid: copy.rid }, "Copy"],
    ["menu:is_enabled", { rid: open.rid }, true],
    ["menu:set_enabled", { rid: open.rid, enabled: false }, null],
    ["menu:is_enabled", { rid: open.rid }, false],
    ["menu:set_enabled", { rid: open.rid, enabled: true }, null],
    ["menu:is_checked", { rid: check.rid }, true],
    ["menu:set_checked", { rid: check.rid, checked: false }, null],
    ["menu:is_checked", { rid: check.rid }, false],
    ["menu:set_accelerator", { rid: check.rid, accelerator: "Alt+F4" }, null],
    ["menu:set_accelerator", { rid: check.rid, accelerator: null }, null],
    ["menu:set_icon", { rid: icon.rid, icon: null }, null],
    ["menu:set_as_help_menu", { rid: sub.rid }, null],
    ["menu:set_as_windows_menu", { rid: sub.rid }, null],
  ];
  for (const [name, args, answer] of reads) assert.deepEqual(await ok(name, args), answer, `${name} ${JSON.stringify(args)}`);

  const refusals = [
    ["menu:new", { kind: "bar" }, /^There is no kind of menu item called "bar"/],
    ["menu:new", { kind: "predefined", item: "explode" }, /^There is no predefined menu item called "explode"/],
    ["menu:new", { kind: "item", text: "x", accelerator: "Ctrl+Nope" }, 'The accelerator "Ctrl+Nope" is not understood.'],
    ["menu:new", { kind: "item", checked: true }, "Only check items are checked or not."],
    ["menu:append", { rid: sub.rid, items: [menu.rid] }, "A menu cannot be an item of another menu; use a submenu."],
    ["menu:append", { rid: sub.rid, items: [sub.rid] }, "A menu cannot hold itself."],
    ["menu:insert", { rid: menu.rid, items: [copy.rid], position: 5 }, "The position must be a whole number from 0 to 4."],
    ["menu:remove", { rid: menu.rid, item: check.rid }, "The item is not in this menu."],
    ["menu:append", { rid: open.rid, items: [copy.rid] }, `The handle ${open.rid} is not a menu or a submenu.`],
    ["menu:is_checked", { rid: open.rid }, `The handle ${open.rid} is not a check item.`],
    ["menu:text", { rid: menu.rid }, `The handle ${menu.rid} has no text.`],
    ["menu:set_icon", { rid: open.rid, icon: null }, `The handle ${open.rid} is not an icon item.`],
    ["menu:set_as_app_menu", { rid: sub.rid }, `The handle ${sub.rid} is not a menu.`],
    ["menu:set_as_help_menu", { rid: menu.rid }, `The handle ${menu.rid} is not a submenu.`],
    ["menu:text", { rid: 99999 }, "There is no menu or menu item with the id 99999."],
  ];
  for (const [name, args, text] of refusals) {
    const r = await invoke(name, args);
    assert.equal(r.ok, false, `${name} ${JSON.stringify(args)}`);
    if (text instanceof RegExp) assert.match(r.value, text);
    else assert.equal(r.value, text);
  }
  // The submenu appended into itself through another menu: refused as well.
  const outer = await item({ kind: "submenu", text: "Outer", items: [sub.rid] });
  assert.deepEqual(await invoke("menu:append", { rid: sub.rid, items: [outer.rid] }), {
    ok: false,
    value: "A menu cannot hold itself.",
  });

  // An item whose handle was closed comes back under the same id as part of its menu.
  await ok("resources:close", { rid: sub.rid });
  assert.deepEqual(await ok("menu:get", { rid: menu.rid, id: "more" }), sub);
  assert.deepEqual(await ok("menu:items", { rid: sub.rid }).then((i) => i.map((x) => x.id)), ["loop"]);

  const def = await ok("menu:create_default");
  assert.equal(def.kind, "menu");
  const subs = await ok("menu:items", { rid: def.rid });
  assert.deepEqual(subs.map((x) => [x.id, x.kind]), [["File", "submenu"], ["Edit", "submenu"], ["View", "submenu"], ["Window", "submenu"]]);
  const edit = await ok("menu:items", { rid: subs[1].rid });
  assert.deepEqual(edit.map((x) => x.id), ["undo", "redo", "separator", "cut", "copy", "paste", "separator", "select_all"]);
});

function windowId() {
  return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
}

async function menuEvents() {
  return (await settle()).filter((e) => e.event === "shell://menu-item").map((e) => e.payload);
}

// After a click on an item of a menu shown: the choice has reached the page and the menu has
// closed.
async function menuChosen() {
  await waitFor(async () => (await heard()).some((e) => e.event === "shell://menu-item"), { what: "the menu event" });
  await menusShown(0, "the menu to close");
}

test("the application's menu answers its accelerators, and the choice reaches the page", async () => {
  const open = await item({ kind: "item", id: "app-open", text: "Open", accelerator: "CmdOrCtrl+Shift+O" });
  const loop = await item({ kind: "check", id: "app-loop", text: "Loop", accelerator: "Ctrl+Shift+L" });
  const off = await item({ kind: "item", id: "app-off", text: "Off", enabled: false, accelerator: "Ctrl+Shift+K" });
  const file = await item({ kind: "submenu", text: "File", items: [open.rid, loop.rid, off.rid] });
  const menu = await item({ kind: "menu", items: [file.rid] });
  const loose = await item({ kind: "item", id: "loose", text: "Loose", accelerator: "Ctrl+Shift+J" });
  assert.ok(loose.rid);

  const id = windowId();
  const keys = async (...combos) => {
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    for (const k of combos) execFileSync("xdotool", ["key", "--clearmodifiers", k]);
    await s.inputTaken();
  };
  await clearHeard();
  // Before the menu is installed its accelerators do nothing.
  await keys("ctrl+shift+o");
  assert.deepEqual(await menuEvents(), []);

  assert.equal(await ok("menu:set_as_app_menu", { rid: menu.rid }), null);
  await clearHeard();
  await keys("ctrl+shift+o", "ctrl+shift+l", "ctrl+shift+l", "ctrl+shift+k", "ctrl+shift+j");
  assert.deepEqual(await menuEvents(), [{ id: "app-open" }, { id: "app-loop", checked: true }, { id: "app-loop", checked: false }]);
  assert.equal(await ok("menu:is_checked", { rid: loop.rid }), false);

  // Changing the installed menu changes what the keys do.
  await ok("menu:set_accelerator", { rid: open.rid, accelerator: "Ctrl+Shift+U" });
  await ok("menu:set_enabled", { rid: off.rid, enabled: true });
  await clearHeard();
  await keys("ctrl+shift+o", "ctrl+shift+u", "ctrl+shift+k");
  assert.deepEqual(await menuEvents(), [{ id: "app-open" }, { id: "app-off" }]);

  // The window's menu button opens the application's menu.
  const viaButton = await item({ kind: "item", id: "button-item", text: "From the button" });
  await ok("menu:set_as_app_menu", { rid: (await item({ kind: "menu", items: [viaButton.rid] })).rid });
  const origin = await ok("window:inner_position");
  const ratio = await s.exec("return devicePixelRatio");
  // Beside the three window buttons, whose group starts 18 points from the left and 22 from the top.
  execFileSync("xdotool", ["mousemove", String(Math.round(origin.x / ratio) + 98), String(Math.round(origin.y / ratio) + 30), "click", "1"]);
  const [opened] = await menusShown(1, "the menu the menu button opens");
  await clearHeard();
  execFileSync("xdotool", ["mousemove", String(opened.X + 30), String(opened.Y + Math.round(opened.HEIGHT / 2)), "click", "1"]);
  await menuChosen();
  assert.deepEqual(await menuEvents(), [{ id: "button-item" }]);

  // A window's own menu takes the place of the application's in that window.
  const other = await item({ kind: "item", id: "win-item", text: "Window item", accelerator: "Ctrl+Shift+Y" });
  const winMenu = await item({ kind: "menu", items: [other.rid] });
  assert.equal(await ok("menu:set_as_window_menu", { rid: winMenu.rid }), null);
  await clearHeard();
  await keys("ctrl+shift+y");
  assert.deepEqual(await menuEvents(), [{ id: "win-item" }]);
});

test("a pop-up menu opens in the page, and choosing an item reaches the page", async () => {
  const first = await item({ kind: "item", id: "pop-first", text: "First choice" });
  const second = await item({ kind: "item", id: "pop-second", text: "Second choice" });
  const menu = await item({ kind: "menu", items: [first.rid, second.rid] });
  const origin = await ok("window:inner_position");
  const ratio = await s.exec("return devicePixelRatio");

  assert.equal(await ok("menu:popup", { rid: menu.rid, at: { x: 200, y: 150 } }), null);
  const [opened] = await menusShown(1, "the menu as a window of its own");
  const geo = JSON.stringify(opened);
  const at = (k) => opened[k];
  // The menu's corner is where the page asked, give or take the menu's own margin.
  assert.ok(Math.abs(at("X") - (origin.x / ratio + 200)) < 16, geo);
  assert.ok(Math.abs(at("Y") - (origin.y / ratio + 150)) < 16, geo);

  await clearHeard();
  // The second item is below the first; click it.
  const h = at("HEIGHT");
  execFileSync("xdotool", ["mousemove", String(at("X") + 30), String(at("Y") + Math.round(h * 0.7)), "click", "1"]);
  await menuChosen();
  assert.deepEqual(await menuEvents(), [{ id: "pop-second" }]);

  assert.deepEqual(await invoke("menu:popup", { rid: first.rid }), {
    ok: false,
    value: `The handle ${first.rid} is not a menu or a submenu.`,
  });
});

// The stand-in tray host (see fixtures/tray_host.py), driven line by line.
function trayHost() {
  const here = dirname(fileURLToPath(import.meta.url));
  const proc = spawn("/usr/bin/python3", [join(here, "fixtures", "tray_host.py")], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: proc.stdout });
  const queue = [];
  const waiting = [];
  lines.on("line", (l) => (waiting.length ? waiting.shift()(JSON.parse(l)) : queue.push(JSON.parse(l))));
  const next = () => new Promise((resolve) => (queue.length ? resolve(queue.shift()) : waiting.push(resolve)));
  return {
    ready: next(),
    async ask(cmd) {
      proc.stdin.write(JSON.stringify(cmd) + "\n");
      return next();
    },
    stop() {
      proc.kill("SIGTERM");
    },
  };
}

test("without a tray host, a tray icon cannot be made", async () => {
  assert.deepEqual(await invoke("tray:new", { id: "nohost" }), { ok: false, value: "There is no system tray on this desktop." });
  assert.deepEqual(await ok("tray:get_by_id", { id: "nohost" }), null);
});

test("tray icons show in the tray with their icon, texts, menu and visibility", async () => {
  const host = trayHost();
  assert.equal(await host.ready, "ready");
  try {
    const pause = await item({ kind: "item", id: "tray-pause", text: "Pause" });
    const mute = await item({ kind: "check", id: "tray-mute", text: "Mute" });
    const menu = await item({ kind: "menu", items: [pause.rid, mute.rid] });
    const tray = await ok("tray:new", { id: "player", tooltip: "Quillmar is playing", title: "3", menu: menu.rid });
    assert.equal(tray.id, "player");
    assert.deepEqual(await invoke("tray:new", { id: "player" }), { ok: false, value: "A tray icon with the id player exists already." });
    assert.deepEqual(await ok("tray:get_by_id", { id: "player" }), tray);

    const shown = async () => {
      const items = await waitFor(async () => {
        const all = await host.ask({ op: "items" });
        return Array.isArray(all) && all.length === 1 ? all : null;
      }, { what: "the tray item" });
      return items[0];
    };
    let it = await shown();
    assert.equal(it.props.Title, "Quillmar is playing");
    assert.equal(it.props.XAyatanaLabel, "3");
    assert.equal(it.props.Status, "Active");
    assert.equal(it.props.IconThemePath, join(data, "tray"));
    const iconFile = join(it.props.IconThemePath, `${it.props.IconName}.png`);
    assert.ok(existsSync(iconFile), iconFile);
    // The application's own icon until the page gives one.
    const size = (file) => execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file]).toString().trim();
    assert.equal(size(iconFile), "32,32");
    assert.deepEqual(it.menu.children.map((c) => [c.label, c.toggle]), [["Pause", ""], ["Mute", "checkmark"]]);

    const steps = [
      ["tray:set_title", { rid: tray.rid, title: "4" }, (p) => p.XAyatanaLabel === "4"],
      ["tray:set_tooltip", { rid: tray.rid, tooltip: "Paused" }, (p) => p.Title === "Paused"],
      ["tray:set_visible", { rid: tray.rid, visible: false }, (p) => p.Status === "Passive"],
      ["tray:set_visible", { rid: tray.rid, visible: true }, (p) => p.Status === "Active"],
      ["tray:set_icon_as_template", { rid: tray.rid, asTemplate: true }, () => true],
      ["tray:set_show_menu_on_left_click", { rid: tray.rid, onLeft: true }, () => true],
      ["tray:set_menu_on_left_click", { rid: tray.rid, onLeft: true }, () => true],
      ["tray:set_temp_dir_path", { rid: tray.rid, path: "icons/tray" }, (p) => p.IconThemePath === join(data, "icons", "tray")],
    ];
    for (const [name, args, check] of steps) {
      assert.equal(await ok(name, args), null, name);
      await waitFor(async () => check((await shown()).props), { what: `${name} to show` });
    }

    const picture = await ok("image:new", { rgba: Array(5 * 3 * 4).fill(200), width: 5, height: 3 });
    const oldName = (await shown()).props.IconName;
    assert.equal(await ok("tray:set_icon", { rid: tray.rid, icon: picture }), null);
    it = await waitFor(async () => { const i = await shown(); return i.props.IconName !== oldName ? i : null; }, { what: "the new icon" });
    assert.equal(size(join(it.props.IconThemePath, `${it.props.IconName}.png`)), "5,3");
    assert.ok(!existsSync(join(it.props.IconThemePath, `${oldName}.png`)), "the old icon's file is gone");

    // A click in the tray's menu reaches the page, with no window as its target.
    await clearHeard();
    const mutes = it.menu.children.find((c) => c.label === "Mute");
    assert.equal(await host.ask({ op: "click", item: 0, id: mutes.id }), true);
    await waitFor(async () => (await heard()).some((e) => e.event === "shell://menu-item"), { what: "the tray menu event" });
    assert.deepEqual(await menuEvents(), [{ id: "tray-mute", checked: true }]);
    assert.equal(await ok("menu:is_checked", { rid: mute.rid }), true);
    // The tray's menu follows the page's menu.
    await ok("menu:set_text", { rid: pause.rid, text: "Resume" });
    await waitFor(async () => (await shown()).menu.children.some((c) => c.label === "Resume"), { what: "the renamed item" });
    const other = await item({ kind: "menu", items: [(await item({ kind: "item", text: "Only" })).rid] });
    await ok("tray:set_menu", { rid: tray.rid, menu: other.rid });
    await waitFor(async () => JSON.stringify((await shown()).menu.children.map((c) => c.label)) === '["Only"]', { what: "the new menu" });

    const refusals = [
      ["tray:set_show_menu_on_left_click", { rid: tray.rid, onLeft: false }, "This desktop's tray always opens the menu on a left click."],
      ["tray:set_temp_dir_path", { rid: tray.rid, path: "../elsewhere" }, "The path ../elsewhere lies outside the application data folder."],
      ["tray:set_temp_dir_path", { rid: tray.rid, path: "/tmp" }, "The path /tmp lies outside the application data folder."],
      ["tray:set_icon", { rid: tray.rid, icon: menu.rid }, `There is no image with the id ${menu.rid}.`],
      ["tray:set_menu", { rid: tray.rid, menu: pause.rid }, `The handle ${pause.rid} is not a menu or a submenu.`],
      ["tray:set_title", { rid: picture, title: "x" }, `There is no tray icon with the id ${picture}.`],
      ["tray:new", { menuOnLeftClick: false }, "This desktop's tray always opens the menu on a left click."],
    ];
    for (const [name, args, text] of refusals) assert.deepEqual(await invoke(name, args), { ok: false, value: text }, name);

    // Removing by id and closing the handle both take the icon out of the tray.
    const second = await ok("tray:new", { id: "second" });
    await waitFor(async () => (await host.ask({ op: "items" })).length === 2, { what: "the second icon" });
    assert.equal(await ok("tray:remove_by_id", { id: "player" }), true);
    assert.equal(await ok("tray:remove_by_id", { id: "player" }), false);
    assert.equal(await ok("tray:get_by_id", { id: "player" }), null);
    await waitFor(async () => (await host.ask({ op: "items" })).length === 1, { what: "the first icon to go" });
    assert.equal(await ok("resources:close", { rid: second.rid }), null);
    await waitFor(async () => (await host.ask({ op: "items" })).length === 0, { what: "the second icon to go" });
    assert.equal(await ok("tray:get_by_id", { id: "second" }), null);
  } finally {
    host.stop();
  }
});
