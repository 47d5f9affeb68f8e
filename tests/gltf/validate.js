// Checks binary glTF files with the Khronos validator: prints each file's
// counts of errors, warnings, infos and hints with the messages, and exits 1
// when any file has an error or a warning.
// Usage: node validate.js FILE.glb...
"use strict";
const fs = require("fs");
const path = require("path");
const validator = require("gltf-validator");

async function check(file) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
        uri: path.basename(file),
        maxIssues: 100,
    });
    const n = report.issues;
    console.log(`${file}: ${n.numErrors} errors, ${n.numWarnings} warnings, ` +
                `${n.numInfos} infos, ${n.numHints} hints`);
    for (const m of n.messages)
        console.log(`  ${["error", "warning", "info", "hint"][m.severity]} ${m.code} ${m.pointer || ""}: ${m.message}`);
    return n.numErrors === 0 && n.numWarnings === 0;
}

(async () => {
    const files = process.argv.slice(2);
    if (files.length === 0) {
        console.error("usage: node validate.js FILE.glb...");
        process.exit(2);
    }
    let ok = true;
    for (const f of files)
        ok = (await check(f)) && ok;
    process.exit(ok ? 0 : 1);
})().catch((e) => {
    console.error(`validate.js: ${e.message || e}`);
    process.exit(1);
});
