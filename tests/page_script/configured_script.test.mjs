// The page script as embedded in each binary: the source with the service
// host written in, byte for byte (line endings included). The build writes
// one copy per binary somewhere under the folder KALVOREN_CONFIGURED_SCRIPTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { PLACEHOLDER, scriptSource, loadPage } from './fake_page.mjs';

const dir = process.env.KALVOREN_CONFIGURED_SCRIPTS;
const files = dir
  ? readdirSync(dir, { recursive: true }).filter((f) => /^desktop_page_script_.*\.js$/.test(basename(f)))
  : [];

test('configured copies exist', { skip: dir ? false : 'KALVOREN_CONFIGURED_SCRIPTS is not set' }, () => {
  assert.notDeepEqual(files, []);
});

for (const file of files) {
  test(file, () => {
    const text = readFileSync(join(dir, file), 'latin1');
    const host = /var SERVICE_HOST = '([^'\\]*)';/.exec(text)?.[1];
    assert.ok(host, 'the service host is written in');
    assert.ok(!text.includes(PLACEHOLDER));
    assert.equal(text, scriptSource().replaceAll(PLACEHOLDER, host));
    const page = loadPage({ url: `https://${host}/login`, serviceHost: host });
    assert.equal(page.window.__KALVOREN_DESKTOP__, true);
  });
}
