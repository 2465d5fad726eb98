const bridge = window.__QUILLMERE__;
const show = (id, text) => { document.getElementById(id).textContent = text; };
const describeAccount = (status) =>
  status.signedIn ? 'Signed in' : (status.lastError ? 'Signed out — ' + status.lastError : 'Signed out');

if (!bridge) {
  show('status', 'The desktop bridge is missing.');
} else {
  document.getElementById('minimize').addEventListener('click', () => bridge.window.minimize());
  document.getElementById('maximize').addEventListener('click', () => bridge.window.toggleMaximize());
  document.getElementById('close').addEventListener('click', () => bridge.window.close());
  bridge.listen('account:changed', (event) => show('account', describeAccount(event.payload)));
  Promise.all([
    bridge.invoke('app_info').then((info) => show('version', info.version + ' (' + info.platform + ')')),
    bridge.invoke('account_status').then((status) => show('account', describeAccount(status))),
  ]).then(
    () => show('status', 'Ready. The full interface comes with a later build.'),
    (error) => {
      show('status', String(error));
      bridge.invoke('frontend_log', { message: 'start-up failed: ' + String(error) }).catch(() => {});
    });
}
