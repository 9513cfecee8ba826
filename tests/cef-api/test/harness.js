// What the test pages share: checks gathered in `results` (a failed one logs "FAILED
// name: got ..., expected ..."), waits, the hand-over to the test beside the page ("STEP
// name", then the test writes "go-name" beside the page) and the last line that sums up.
const results = [];
const check = (name, actual, expected) => {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  results.push({name, ok});
  if (!ok)
    console.error('FAILED ' + name + ': got ' + JSON.stringify(actual) +
                  ', expected ' + JSON.stringify(expected));
};
// The first truthy value of `test`, asked every 50 ms; null and a failed check after `ms`.
const poll = (test, what, ms = 30000) => new Promise((resolve) => {
  const end = Date.now() + ms;
  (function again() {
    const found = test();
    if (found) return resolve(found);
    if (Date.now() > end) { check('in time: ' + what, false, true); return resolve(null); }
    setTimeout(again, 50);
  })();
});
// Resolves with the response once the file `name` beside the page can be fetched.
const fileThere = (name) => new Promise((resolve) => {
  (function again() {
    fetch(name, {cache: 'no-store'}).then(
        (r) => r.ok ? resolve(r) : setTimeout(again, 100), () => setTimeout(again, 100));
  })();
});
const step = async (name) => { console.log('STEP ' + name); await fileThere('go-' + name); };
const reportResults = () => {
  const failed = results.filter((r) => !r.ok).map((r) => r.name);
  console.log('__TEST_COMPLETE__ ' + JSON.stringify(
      {passed: results.length - failed.length, failed: failed.length, failures: failed}));
};
