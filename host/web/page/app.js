// The live preview: the controls, the pictures and the command line. Every
// render runs in worker.js on the operators' WebAssembly module; this file
// only keeps what the user chose and shows what came back.
'use strict';

const $ = (id) => document.getElementById(id);
const patterns = ['bars', 'rings', 'gradient', 'checker'];
const defaultPatterns = ['bars', 'rings'];
// ophost's size for built-in pictures when it is given no --size.
const ophostDefaultSize = '720x576';

// What tests and scripts read: the last render's R'G'B'A bytes and the rest.
const preview = (window.opsPreview = {
  ready: false, idle: false, renders: 0, rgba: null, width: 0, height: 0, ms: 0, error: '', command: '', operators: [],
});

const state = {
  operators: [],
  op: 0,
  values: new Map(), // operator name -> values in parameter order
  sources: [{ kind: 'pattern', name: defaultPatterns[0] }, { kind: 'pattern', name: defaultPatterns[1] }],
  playing: null,
};

const worker = new Worker('worker.js');
let rendering = false;
let pending = false;
let nextId = 0;

function current() { return state.operators[state.op]; }
function valuesOf(op) {
  if (!state.values.has(op.name)) state.values.set(op.name, op.params.map((p) => p.default));
  return state.values.get(op.name);
}
function sources() { return current().kind === 'transition' ? state.sources : state.sources.slice(0, 1); }

// The sources' common size: a picture's own, else the size chosen for the
// built-in pictures (as ophost gives a built-in picture its file's size).
function pictureSize() {
  const pictures = sources().filter((s) => s.kind === 'picture');
  if (pictures.length === 0) {
    const [width, height] = $('size').value.split('x').map(Number);
    return { width, height };
  }
  const { width, height } = pictures[0];
  for (const p of pictures)
    if (p.width !== width || p.height !== height)
      throw new Error(`the transition's sources differ in size: ${width}x${height} and ${p.width}x${p.height}`);
  return { width, height };
}

function matrix() { return Number($('matrix').value); }
function frames() { return Math.max(2, Math.min(100000, Math.floor(Number($('frames').value)) || 25)); }

// Whether the operator's result depends on the run's length with these values.
function usesLength(op, values) {
  if (op.lengthUse === 'always') return true;
  if (op.lengthUse === 'while') return values[op.lengthParam] === op.lengthValue;
  return false;
}

function runPosition(op, values) {
  if (op.kind === 'filter' && !usesLength(op, values)) return { position: 0, length: 1 };
  return { position: Number($('position').value), length: frames() - 1 };
}

function area(size) {
  if (!current().area || !$('area-on').checked) return null;
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, Math.floor(Number(v)) || 0));
  const x = clamp($('area-x').value, 0, size.width - 1);
  const y = clamp($('area-y').value, 0, size.height - 1);
  const width = clamp($('area-w').value, 1, size.width - x);
  const height = clamp($('area-h').value, 1, size.height - y);
  return { x, y, width, height };
}

// ---- The command line --------------------------------------------------------

function shellWord(text) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

// What a source is called on the command line: a built-in picture, the PNG
// file the user chose, or the PNG the page saves of a JPEG or a video frame.
function sourceWord(source) {
  if (source.kind === 'pattern') return `pattern:${source.name}`;
  return shellWord(source.file);
}

function commandText(op, values, size, run, rect) {
  const words = ['ophost', 'render', op.name];
  const srcs = sources();
  words.push('--in0', sourceWord(srcs[0]));
  if (srcs.length > 1) words.push('--in1', sourceWord(srcs[1]));
  if (srcs.every((s) => s.kind === 'pattern') && `${size.width}x${size.height}` !== ophostDefaultSize)
    words.push('--size', `${size.width}x${size.height}`);
  if (matrix() === 709) words.push('--matrix', '709');
  const sets = [];
  op.params.forEach((p, i) => {
    if (values[i] === p.default) return;
    sets.push(`${p.name}=${p.choice ? p.entries[values[i]] : values[i]}`);
  });
  for (const s of sets) words.push('--set', shellWord(s));
  if (run.length !== 1 || run.position !== 0) words.push('--position', String(run.position), '--length', String(run.length));
  if (rect) words.push('--area', `${rect.x},${rect.y},${rect.width},${rect.height}`);
  words.push('-o', `${op.name.toLowerCase()}.png`);
  const lines = [words.join(' ')];
  if (op.kind === 'transition') {
    const join = ['ophost', 'join', 'a.mp4', 'b.mp4', '--with', op.name,
      '--duration', String(frames()), ...sets.flatMap((s) => ['--set', shellWord(s)]), '-o', 'ab.mp4'];
    lines.push('# the whole transition between two clips:', join.join(' '));
  }
  const saved = srcs.filter((s) => s.kind === 'picture' && s.saveAs);
  if (saved.length) lines.push(`# ${saved.map((s) => s.file).join(' and ')}: save them with the button below`);
  return lines.join('\n');
}

// ---- Rendering ---------------------------------------------------------------

function requestRender() {
  if (!state.operators.length) return;
  preview.idle = false;
  if (rendering) {
    pending = true;
    return;
  }
  const op = current();
  const values = valuesOf(op);
  let size;
  try {
    size = pictureSize();
  } catch (error) {
    showError(error.message);
    preview.idle = true;
    return;
  }
  const run = runPosition(op, values);
  const rect = area(size);
  preview.command = commandText(op, values, size, run, rect);
  saveButton.hidden = !sources().some((s) => s.kind === 'picture' && s.saveAs);
  $('command').textContent = preview.command;
  $('position-text').textContent = `${run.position} of ${run.length}`;
  const request = {
    op: state.op, values: values.slice(), position: run.position, length: run.length, area: rect, matrix: matrix(),
    sources: sources().map((s) => (s.kind === 'pattern'
      ? { key: `pattern:${s.name}:${size.width}x${size.height}`, pattern: s.name, ...size }
      : { key: s.key, rgba: s.rgba, width: s.width, height: s.height })),
  };
  rendering = true;
  pending = false;
  worker.postMessage({ type: 'render', id: ++nextId, request });
}

function showError(text) {
  preview.error = text;
  $('status').textContent = text;
  $('status').className = 'error';
}

function showResult(answer) {
  const canvas = $('picture');
  canvas.width = answer.width;
  canvas.height = answer.height;
  const overlay = $('overlay');
  overlay.width = answer.width;
  overlay.height = answer.height;
  const pixels = new Uint8ClampedArray(answer.rgba.buffer, answer.rgba.byteOffset, answer.rgba.byteLength);
  canvas.getContext('2d').putImageData(new ImageData(pixels, answer.width, answer.height), 0, 0);
  drawArea();
  Object.assign(preview, {
    rgba: answer.rgba, width: answer.width, height: answer.height, ms: answer.ms, error: '', shownAt: performance.now(),
  });
  preview.renders += 1;
  $('status').className = '';
  $('status').textContent = `${current().name}, ${answer.width}x${answer.height}: rendered in ${answer.ms.toFixed(1)} ms`;
}

worker.onmessage = (event) => {
  const answer = event.data;
  if (answer.type === 'catalogue') {
    state.operators = answer.operators;
    preview.operators = answer.operators;
    buildOperatorList();
    preview.ready = true;
    selectOperator(0);
    return;
  }
  rendering = false;
  if (answer.error) showError(answer.error);
  else showResult(answer);
  if (pending) requestRender();
  else preview.idle = true;
};

// ---- Controls ------------------------------------------------------------------

function buildOperatorList() {
  const select = $('operator');
  for (const kind of ['filter', 'transition']) {
    const group = document.createElement('optgroup');
    group.label = kind === 'filter' ? 'Filters' : 'Transitions';
    state.operators.forEach((op, i) => {
      if (op.kind !== kind) return;
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = op.name;
      group.appendChild(option);
    });
    select.appendChild(group);
  }
  select.onchange = () => selectOperator(Number(select.value));
}

function selectOperator(index) {
  state.op = index;
  const op = current();
  $('operator').value = String(index);
  $('description').textContent = op.description;
  const values = valuesOf(op);
  const box = $('params');
  box.textContent = '';
  op.params.forEach((param, i) => box.appendChild(paramControl(param, i, values)));
  document.querySelector('.source[data-source="1"]').hidden = op.kind !== 'transition';
  $('area-box').hidden = !op.area;
  updateRunControls();
  requestRender();
}

// A slider with its number for a range, an entry list for a choice; both
// named and explained as `ophost info` shows them.
function paramControl(param, index, values) {
  const div = document.createElement('div');
  div.className = 'param';
  const label = document.createElement('label');
  label.textContent = `${param.name} `;
  div.appendChild(label);
  const set = (value) => {
    values[index] = value;
    updateRunControls();
    requestRender();
  };
  if (param.choice) {
    const select = document.createElement('select');
    select.name = param.name;
    param.entries.forEach((entry, i) => select.add(new Option(entry, String(i), false, i === values[index])));
    select.onchange = () => set(Number(select.value));
    label.appendChild(select);
  } else {
    const slider = document.createElement('input');
    Object.assign(slider, { type: 'range', min: param.min, max: param.max, value: values[index], name: param.name });
    const number = document.createElement('input');
    Object.assign(number, { type: 'number', min: param.min, max: param.max, value: values[index] });
    number.name = `${param.name}-number`;
    slider.oninput = () => { number.value = slider.value; set(Number(slider.value)); };
    number.onchange = () => {
      const v = Math.max(param.min, Math.min(param.max, Math.round(Number(number.value)) || param.min));
      number.value = slider.value = v;
      set(v);
    };
    label.append(slider, ' ', number);
  }
  const meaning = document.createElement('p');
  meaning.className = 'meaning';
  meaning.textContent = param.choice ? param.meaning : `${param.min}..${param.max}: ${param.meaning}`;
  div.appendChild(meaning);
  return div;
}

function updateRunControls() {
  const op = current();
  const shown = op.kind === 'transition' || usesLength(op, valuesOf(op));
  $('run').hidden = !shown;
  const slider = $('position');
  slider.max = String(frames() - 1);
  if (Number(slider.value) > frames() - 1) slider.value = String(frames() - 1);
}

$('position').oninput = requestRender;
$('frames').onchange = () => { updateRunControls(); requestRender(); };
$('size').onchange = requestRender;
$('matrix').onchange = requestRender;
for (const id of ['area-on', 'area-x', 'area-y', 'area-w', 'area-h']) $(id).onchange = requestRender;

$('play').onclick = () => {
  if (state.playing) {
    clearInterval(state.playing);
    state.playing = null;
    $('play').textContent = 'Play';
    return;
  }
  $('play').textContent = 'Stop';
  const rate = Math.max(1, Math.min(240, Number($('rate').value) || 25));
  state.playing = setInterval(() => {
    const slider = $('position');
    slider.value = String((Number(slider.value) + 1) % frames());
    requestRender();
  }, 1000 / rate);
};

$('copy').onclick = async () => {
  try {
    await navigator.clipboard.writeText(preview.command);
    $('status').textContent = 'The command is on the clipboard.';
  } catch {
    const range = document.createRange();
    range.selectNodeContents($('command'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    $('status').textContent = 'The command is selected: copy it with Ctrl+C.';
  }
};

// ---- Pictures ------------------------------------------------------------------

let pictureCount = 0;

// R'G'B'A bytes of an image or a video frame, as drawn at its own size.
function bytesOf(drawable, width, height) {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { colorSpace: 'srgb' });
  context.drawImage(drawable, 0, 0);
  return context.getImageData(0, 0, width, height).data;
}

async function useFile(index, file) {
  try {
    const source = file.type.startsWith('video/') ? await videoFrame(index, file) : await imageOf(file);
    source.kind = 'picture';
    source.key = `picture:${++pictureCount}`;
    state.sources[index] = source;
    document.querySelectorAll('.source')[index].querySelector('.pattern').value = '';
    requestRender();
  } catch (error) {
    showError(`${file.name}: ${error.message || 'cannot be read as a picture'}`);
  }
}

async function imageOf(file) {
  // No colour management: the bytes as stored, as ophost reads a PNG.
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const rgba = bytesOf(bitmap, bitmap.width, bitmap.height);
  const png = file.type === 'image/png';
  return {
    width: bitmap.width, height: bitmap.height, rgba: rgba.buffer,
    file: png ? file.name : `${file.name.replace(/\.[^.]*$/, '')}.png`, saveAs: !png,
  };
}

// One frame of a video file, where the browser can decode it.
function videoFrame(index, file) {
  const row = document.querySelectorAll('.source')[index];
  const timeInput = row.querySelector('.time');
  row.querySelector('.frame-time').hidden = false;
  const video = document.createElement('video');
  video.muted = true;
  video.src = URL.createObjectURL(file);
  return new Promise((resolve, reject) => {
    video.onerror = () => reject(new Error('this browser cannot decode it'));
    video.onloadeddata = () => { video.currentTime = Math.min(Number(timeInput.value) || 0, video.duration || 0); };
    video.onseeked = () => {
      const rgba = bytesOf(video, video.videoWidth, video.videoHeight);
      resolve({
        width: video.videoWidth, height: video.videoHeight, rgba: rgba.buffer,
        file: `${file.name.replace(/\.[^.]*$/, '')}-${video.currentTime.toFixed(2)}s.png`, saveAs: true,
      });
    };
    timeInput.onchange = () => useFile(index, file);
  });
}

// One row of picture controls for each source, from the page's template.
for (const index of [0, 1]) {
  const row = $('source-row').content.firstElementChild.cloneNode(true);
  row.dataset.source = String(index);
  row.querySelector('.source-name').textContent = `Source ${index}`;
  $('source-row').before(row);
}

document.querySelectorAll('.source').forEach((row, index) => {
  const select = row.querySelector('.pattern');
  select.add(new Option('your picture', ''));
  for (const name of patterns) select.add(new Option(`pattern:${name}`, name, false, name === defaultPatterns[index]));
  select.onchange = () => {
    if (!select.value) return;
    state.sources[index] = { kind: 'pattern', name: select.value };
    row.querySelector('.frame-time').hidden = true;
    requestRender();
  };
  row.querySelector('.file').onchange = (event) => {
    if (event.target.files.length) useFile(index, event.target.files[0]);
  };
});

const stage = $('stage');
stage.ondragover = (event) => { event.preventDefault(); stage.classList.add('dropping'); };
stage.ondragleave = () => stage.classList.remove('dropping');
stage.ondrop = (event) => {
  event.preventDefault();
  stage.classList.remove('dropping');
  if (event.dataTransfer.files.length) useFile(0, event.dataTransfer.files[0]);
};

// ---- The area rectangle, drawn on the picture and dragged out on it -----------

function drawArea() {
  const overlay = $('overlay');
  const context = overlay.getContext('2d');
  context.clearRect(0, 0, overlay.width, overlay.height);
  if (!current() || !current().area || !$('area-on').checked) return;
  const rect = area({ width: overlay.width, height: overlay.height });
  if (!rect) return;
  context.lineWidth = Math.max(2, overlay.width / 400);
  context.setLineDash([8, 6]);
  context.strokeStyle = '#ffeb3b';
  context.strokeRect(rect.x + 0.5, rect.y + 0.5, rect.width - 1, rect.height - 1);
}

let dragFrom = null;
function pixelAt(event) {
  const overlay = $('overlay');
  const box = overlay.getBoundingClientRect();
  return {
    x: Math.round(((event.clientX - box.left) * overlay.width) / box.width),
    y: Math.round(((event.clientY - box.top) * overlay.height) / box.height),
  };
}
$('overlay').onpointerdown = (event) => {
  if (!current().area) return;
  dragFrom = pixelAt(event);
};
$('overlay').onpointerup = (event) => {
  if (!dragFrom) return;
  const to = pixelAt(event);
  const overlay = $('overlay');
  const x0 = Math.max(0, Math.min(dragFrom.x, to.x));
  const y0 = Math.max(0, Math.min(dragFrom.y, to.y));
  const x1 = Math.min(overlay.width, Math.max(dragFrom.x, to.x));
  const y1 = Math.min(overlay.height, Math.max(dragFrom.y, to.y));
  dragFrom = null;
  if (x1 - x0 < 1 || y1 - y0 < 1) return;
  $('area-on').checked = true;
  $('area-x').value = x0;
  $('area-y').value = y0;
  $('area-w').value = x1 - x0;
  $('area-h').value = y1 - y0;
  requestRender();
};

// ---- Saving pictures that ophost cannot read as they are (JPEG, video frames) --

function savePictures() {
  for (const source of sources()) {
    if (source.kind !== 'picture' || !source.saveAs) continue;
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height;
    canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(source.rgba), source.width, source.height), 0, 0);
    canvas.toBlob((blob) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = source.file;
      link.click();
    }, 'image/png');
  }
}
const saveButton = document.createElement('button');
saveButton.type = 'button';
saveButton.textContent = 'Save my pictures as PNG';
saveButton.onclick = savePictures;
$('copy').after(' ', saveButton);

worker.postMessage({ type: 'catalogue' });
