// The preview's render thread: the operators' WebAssembly module, driven by
// messages from the page, so that a render never freezes the page.
/* global importScripts, createOpsModule */
'use strict';

importScripts('ops.js');

let ops = null;
const ready = createOpsModule().then((module) => {
  ops = {
    module,
    catalogue: module.cwrap('opsCatalogue', 'string', []),
    error: module.cwrap('opsError', 'string', []),
    pictureBuffer: module.cwrap('opsPictureBuffer', 'number', ['number']),
    setPicture: module.cwrap('opsSetPicture', 'number', ['number', 'number', 'number', 'number']),
    setPattern: module.cwrap('opsSetPattern', 'number', ['number', 'string', 'number', 'number', 'number']),
    setValue: module.cwrap('opsSetValue', 'number', ['number', 'number', 'number']),
    render: module.cwrap('opsRender', 'number',
      ['number', 'number', 'number', 'number', 'number', 'number', 'number', 'number']),
  };
});

// A source from the page: a built-in picture by name, or R'G'B'A bytes. A
// source the module already holds (the same key and matrix) is kept.
const held = [null, null];
function setSource(index, source, matrix) {
  const key = source.key + '/' + matrix;
  if (held[index] === key) return 1;
  held[index] = null;
  const done = setOne(index, source, matrix);
  if (done) held[index] = key;
  return done;
}

function setOne(index, source, matrix) {
  if (source.pattern) return ops.setPattern(index, source.pattern, source.width, source.height, matrix);
  const pixels = source.width * source.height;
  const at = ops.pictureBuffer(pixels);
  if (!at) return 0;
  ops.module.HEAPU8.set(new Uint8Array(source.rgba), at);
  return ops.setPicture(index, source.width, source.height, matrix);
}

function renderRequest(request) {
  for (let i = 0; i < request.sources.length; ++i)
    if (!setSource(i, request.sources[i], request.matrix)) return { error: ops.error() };
  for (let p = 0; p < request.values.length; ++p)
    if (!ops.setValue(request.op, p + 1, request.values[p])) return { error: ops.error() };
  const area = request.area || { x: 0, y: 0, width: 0, height: 0 };
  const start = performance.now();
  const at = ops.render(request.op, request.position, request.length, area.x, area.y, area.width, area.height,
    request.matrix);
  const ms = performance.now() - start;
  if (!at) return { error: ops.error() };
  const { width, height } = request.sources[0];
  const rgba = ops.module.HEAPU8.slice(at, at + width * height * 4);
  return { width, height, rgba, ms };
}

self.onmessage = async (event) => {
  await ready;
  const message = event.data;
  if (message.type === 'catalogue') {
    self.postMessage({ type: 'catalogue', operators: JSON.parse(ops.catalogue()) });
  } else if (message.type === 'render') {
    const answer = renderRequest(message.request);
    answer.type = 'render';
    answer.id = message.id;
    if (answer.rgba) self.postMessage(answer, [answer.rgba.buffer]);
    else self.postMessage(answer);
  }
};
