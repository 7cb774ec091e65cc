// Jellyfin's answer to the local-network discovery broadcast: a UDP socket on port 7359 that
// answers a datagram containing "who is JellyfinServer?" (in any case) with the server's
// discovery record as JSON, sent back to the asking port.
import { createSocket } from "node:dgram";

export const DISCOVERY_PORT = 7359;
export const DISCOVERY_PROBE = "who is JellyfinServer?";

/**
 * `info()` gives `{Address, Id, Name}` at the time of each answer. Bind to a 127.0.0.x host,
 * or to "0.0.0.0" only inside a network namespace of the test's own: broadcasts arrive only
 * on a socket bound to every address.
 */
export async function startDiscoveryResponder({ host = "127.0.0.1", port = DISCOVERY_PORT, info }) {
  const socket = createSocket({ type: "udp4" });
  const probes = [];
  socket.on("message", (message, from) => {
    const text = message.toString("utf8");
    if (!text.toLowerCase().includes(DISCOVERY_PROBE.toLowerCase())) return;
    probes.push({ address: from.address, port: from.port, text });
    const { Address, Id, Name } = info();
    socket.send(JSON.stringify({ Address, Id, Name, EndpointAddress: null }), from.port, from.address);
  });
  await new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.bind(port, host, () => {
      socket.off("error", reject);
      resolve();
    });
  });
  return {
    port: socket.address().port,
    probes,
    stop: () => new Promise((resolve) => socket.close(resolve)),
  };
}
