"use strict";
// Log-in against the family's user store.  The accounts and their cipher
// belong to the C++ side, so the gateway asks `qvusers check`, which reads
// the password from standard input and answers the account's rights.
const { execFile } = require("node:child_process");

// Resolves { ok, level, decoderFull } for `user` and `password`; ok is false
// for an unknown user or a wrong password.  Rejects when qvusers cannot run.
function checkUser(qvusers, user, password, env = process.env) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      qvusers,
      ["check", "--password-stdin", "--", user],
      { env, timeout: 10000, maxBuffer: 64 * 1024 },
      (err, stdout) => {
        if (err && typeof err.code !== "number") {
          reject(err);
          return;
        }
        const code = err ? err.code : 0;
        if (code === 1) {
          resolve({ ok: false, level: "", decoderFull: false });
          return;
        }
        if (code !== 0) {
          reject(new Error(`qvusers check ended with ${code}`));
          return;
        }
        // "LEVEL<TAB>decoder-full|decoder-read|decoder-none"
        const [level, decoder] = stdout.trim().split("\t");
        resolve({ ok: true, level: level || "", decoderFull: decoder === "decoder-full" });
      },
    );
    child.stdin.on("error", () => {});
    child.stdin.end(password + "\n", "latin1");
  });
}

module.exports = { checkUser };
