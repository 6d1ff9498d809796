// Round trip of a trivial tools/call over standard streams: the engine's server against a minimal
// server of the official SDK, the same client for both. Prints p50/p99 of each and their ratio.
// Usage: node tests/mcp/bench.mjs [calls]   (after scripts/build)
import path from 'node:path';
import { connect, testServer, newProject } from './harness.mjs';

const calls = Number(process.argv[2] ?? 1000);

async function measure(command, args) {
  const { client } = await connect({ command, args });
  for (let i = 0; i < 50; i++) await client.callTool({ name: 'echo', arguments: { text: 'warm' } });
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    await client.callTool({ name: 'echo', arguments: { text: `call ${i}` } });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  await client.close();
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { p50: at(0.5), p99: at(0.99) };
}

const ours = await measure(testServer, [newProject()]);
const sdk = await measure(process.execPath, [path.resolve('tests/mcp/sdk_echo_server.mjs')]);
const f = (x) => `${x.toFixed(3)} ms`;
console.log(`frindlewick: p50 ${f(ours.p50)}  p99 ${f(ours.p99)}`);
console.log(`sdk (node):  p50 ${f(sdk.p50)}  p99 ${f(sdk.p99)}`);
console.log(`ratio frindlewick/sdk: p50 ${(ours.p50 / sdk.p50).toFixed(2)}  p99 ${(ours.p99 / sdk.p99).toFixed(2)}`);
