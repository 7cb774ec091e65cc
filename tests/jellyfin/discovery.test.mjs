import { test } from "node:test";
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { once } from "node:events";

import { startDiscoveryResponder } from "./discovery.mjs";
import { startServer } from "./server.mjs";

// Unicast on the loopback only: the broadcast itself is tried inside a network namespace by the
// desktop program's end-to-end test.
async function ask(port, text) {
  const socket = createSocket("udp4");
  await new Promise((resolve) => socket.bind(0, "127.0.0.1", resolve));
  const answers = [];
  socket.on("message", (m) => answers.push(m.toString("utf8")));
  socket.send(text, port, "127.0.0.1");
  // A second, answered probe marks the end of whatever the first one brought.
  socket.send("who is JellyfinServer?", port, "127.0.0.1");
  while (answers.length < (text.toLowerCase().includes("who is jellyfinserver?") ? 2 : 1)) await once(socket, "message");
  socket.close();
  return answers;
}

test("answers the discovery probe with the server's address, id and name, and nothing else", async () => {
  const server = await startServer({ serverName: "Den" });
  const responder = await startDiscoveryResponder({ port: 0, info: () => ({ Address: server.url, Id: server.serverId, Name: "Den" }) });
  try {
    const [answer] = await ask(responder.port, "WHO IS JELLYFINSERVER?");
    assert.deepEqual(JSON.parse(answer), { Address: server.url, Id: server.serverId, Name: "Den", EndpointAddress: null });
    // Another datagram gets no answer: only the probe's own answer comes back.
    const other = await ask(responder.port, "hello");
    assert.equal(other.length, 1);
    assert.equal(responder.probes.length, 3);
    // The record names the server that answers over HTTP at that address.
    const info = await (await fetch(`${JSON.parse(answer).Address}/System/Info/Public`)).json();
    assert.equal(info.Id, server.serverId);
  } finally {
    await responder.stop();
    await server.stop();
  }
});
