// The page of k60sim --web: draws what the server's WebSocket says of the board
// and sends back what the user does. Binary messages are console bytes both
// ways; text messages are the board's state (JSON) from the server and command
// lines ("press SW1", "pause", "reset watchdog") to it.
import { Terminal } from '/xterm.mjs';

const $ = (selector) => document.querySelector(selector);
const terminal = new Terminal({
  convertEol: false,
  cursorBlink: true,
  rows: 14,
  screenReaderMode: true, // the text is also in the accessibility tree
  fontFamily: 'monospace',
});
terminal.open($('#terminal'));

let socket = null;
const encoder = new TextEncoder();

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(message);
}

terminal.onData((text) => send(encoder.encode(text)));
terminal.onBinary((text) => send(Uint8Array.from(text, (c) => c.charCodeAt(0))));

// The buttons are held while the pointer or the space key holds them.
for (const button of document.querySelectorAll('button.push')) {
  const name = button.dataset.button;
  let held = false;
  const hold = (down) => {
    if (held === down) return;
    held = down;
    button.setAttribute('aria-pressed', String(down));
    send(`${down ? 'press' : 'release'} ${name}`);
  };
  button.addEventListener('pointerdown', (event) => {
    button.setPointerCapture(event.pointerId);
    hold(true);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(type, () => hold(false));
  }
  button.addEventListener('keydown', (event) => {
    if (event.key === ' ') {
      event.preventDefault();
      if (!event.repeat) hold(true);
    }
  });
  button.addEventListener('keyup', (event) => {
    if (event.key === ' ') {
      event.preventDefault();
      hold(false);
    }
  });
  button.addEventListener('blur', () => hold(false));
}

$('#pause').addEventListener('click', () => send('pause'));
$('#resume').addEventListener('click', () => send('resume'));
$('#reset').addEventListener('click', () => send(`reset ${$('#reset-cause').value}`));
$('#stop').addEventListener('click', () => send('stop'));

function formatTime(picoseconds) {
  const seconds = picoseconds / 1e12;
  if (seconds >= 1) return `${seconds.toFixed(3)} s`;
  return `${(seconds * 1e3).toFixed(3)} ms`;
}

function formatHz(hz) {
  if (hz >= 1e6) return `${(hz / 1e6).toFixed(3)} MHz`;
  if (hz >= 1e3) return `${(hz / 1e3).toFixed(3)} kHz`;
  return `${hz.toFixed(hz < 10 ? 3 : 1)} Hz`;
}

function showPins(pins) {
  const rows = $('#pin-rows');
  if (rows.children.length !== pins.length) {
    rows.replaceChildren(...pins.map((pin) => {
      const row = document.createElement('tr');
      row.innerHTML = '<th scope="row"></th><td></td><td></td>';
      row.children[0].textContent = pin.pin;
      row.children[1].textContent = pin.caption;
      return row;
    }));
  }
  pins.forEach((pin, i) => {
    const cell = rows.children[i].children[2];
    const level = String(pin.level);
    if (cell.dataset.level !== level) {
      cell.dataset.level = level;
      cell.textContent = pin.level ? 'high' : 'low';
    }
  });
}

function showClocks(clocks) {
  const names = { mcgout: 'MCGOUTCLK', core: 'Core', bus: 'Bus', flexbus: 'FlexBus', flash: 'Flash' };
  const list = $('#clocks');
  const text = Object.entries(names).map(([key, label]) => [label, formatHz(clocks[key])]);
  if (list.dataset.shown !== JSON.stringify(text)) {
    list.dataset.shown = JSON.stringify(text);
    list.replaceChildren(...text.flatMap(([label, value]) => {
      const term = document.createElement('dt');
      term.textContent = label;
      const definition = document.createElement('dd');
      definition.textContent = value;
      return [term, definition];
    }));
  }
}

function showState(state) {
  state.leds.forEach((led) => {
    const element = document.querySelector(`.led[data-color="${led.name}"]`);
    if (!element) return;
    element.dataset.changedPs = String(led.changed_ps);
    const lit = String(led.lit);
    if (element.dataset.lit !== lit) element.dataset.lit = lit;
  });
  if (state.time_ps !== undefined) {
    $('#time').textContent = formatTime(state.time_ps);
    $('#time').dataset.ps = String(state.time_ps);
    $('#speed').textContent = `×${state.speed.toFixed(2)}`;
    document.body.dataset.originMs = String(state.origin_ms);
  }
  $('#pause').disabled = state.paused || state.ended !== '';
  $('#resume').disabled = !state.paused || state.ended !== '';
  $('#ended').textContent = state.ended ? `Run over: ${state.ended}` : (state.paused ? 'Paused' : '');
  showPins(state.pins);
  $('#pwm-frequency').textContent = state.pwm.hz > 0 ? formatHz(state.pwm.hz) : 'off';
  $('#pwm-duty').textContent = state.pwm.hz > 0 ? `${(state.pwm.duty * 100).toFixed(1)} %` : '–';
  showClocks(state.clocks);
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  socket.addEventListener('open', () => {
    $('#connection').textContent = 'Connected';
    $('#connection').dataset.connected = 'true';
  });
  socket.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') {
      terminal.write(new Uint8Array(event.data));
      return;
    }
    const message = JSON.parse(event.data);
    if (message.type === 'state') showState(message);
    if (message.type === 'dropped') terminal.write(`\r\n[k60sim: ${message.bytes} console bytes dropped: the page fell behind]\r\n`);
  });
  socket.addEventListener('close', () => {
    $('#connection').textContent = 'Disconnected: the run is over or k60sim has stopped';
    $('#connection').dataset.connected = 'false';
    for (const button of document.querySelectorAll('button')) button.disabled = true;
  });
}

connect();
