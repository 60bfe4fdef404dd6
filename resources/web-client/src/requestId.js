// Request ids: "req_" + milliseconds since 1970 + "_" + six random base-36
// characters, so replies can be matched to the request that caused them.
export function makeRequestId(nowMs = Date.now(), random = Math.random) {
  let suffix = '';
  for (let i = 0; i < 6; i += 1) {
    // random() is below 1, so the digit is 0..35.
    suffix += Math.min(35, Math.floor(random() * 36)).toString(36);
  }
  return `req_${Math.trunc(nowMs)}_${suffix}`;
}
