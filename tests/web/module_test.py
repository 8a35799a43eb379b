#!/usr/bin/python3
"""The preview's WebAssembly module against ophost on random cases: every
operator at random sizes (1..400 wide, and 720 and 736), values, positions
and lengths, areas where the operator has them, both matrices and every
built-in picture, run in Node.js; each R'G'B'A result must equal ophost's
PNG byte for byte, and a case ophost refuses must be refused by the module
too.

Usage: module_test.py --web build/web --ophost build/bin/ophost [--cases N] [--seed S]
"""
import argparse
import base64
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngfile import png_rgba  # noqa: E402

# Runs the cases (JSON lines) through the module: one base64 R'G'B'A line,
# or "ERR <reason>", a case.
RUNNER = r"""
const create = require(process.argv[1]);
const fs = require('fs');
create().then((m) => {
  const setPattern = m.cwrap('opsSetPattern', 'number', ['number', 'string', 'number', 'number', 'number']);
  const setValue = m.cwrap('opsSetValue', 'number', ['number', 'number', 'number']);
  const render = m.cwrap('opsRender', 'number',
    ['number', 'number', 'number', 'number', 'number', 'number', 'number', 'number']);
  const error = m.cwrap('opsError', 'string', []);
  if (process.argv[2] === 'catalogue') {
    process.stdout.write(m.cwrap('opsCatalogue', 'string', [])());
    return;
  }
  const out = [];
  for (const line of fs.readFileSync(process.argv[2], 'utf8').trim().split('\n')) {
    const c = JSON.parse(line);
    let ok = setPattern(0, c.pattern0, c.width, c.height, c.matrix) && setPattern(1, c.pattern1, c.width, c.height, c.matrix);
    c.values.forEach((v, i) => { ok = ok && setValue(c.op, i + 1, v); });
    const a = c.area || [0, 0, 0, 0];
    const at = ok ? render(c.op, c.position, c.length, a[0], a[1], a[2], a[3], c.matrix) : 0;
    out.push(at ? Buffer.from(m.HEAPU8.subarray(at, at + c.width * c.height * 4)).toString('base64') : 'ERR ' + error());
  }
  fs.writeFileSync(process.argv[3], out.join('\n'));
});
"""


def node(*args):
    return subprocess.run(['node', '--no-experimental-fetch', '-e', RUNNER, os.path.join(ARGS.web, 'ops.js')] +
                          list(args), capture_output=True, text=True, check=True).stdout


def random_case(rng, index, op):
    width = rng.choice([rng.randint(1, 160), rng.randint(161, 400), 720, 736])
    height = rng.randint(1, 96)
    length = rng.randint(1, 60)
    case = dict(op=index, width=width, height=height, length=length,
                # Both ends of a run often: Tint's turn is exact there.
                position=rng.choice([0, length, rng.randint(0, length)]),
                values=[rng.randint(p['min'], p['max']) for p in op['params']], matrix=rng.choice([601, 709]),
                pattern0=rng.choice(PATTERNS), pattern1=rng.choice(PATTERNS))
    if op['area'] and rng.random() < 0.5:
        x, y = rng.randrange(width), rng.randrange(height)
        case['area'] = [x, y, rng.randint(1, width - x), rng.randint(1, height - y)]
    return case


def ophost_words(op, case, out):
    words = [ARGS.ophost, 'render', op['name'], '--in0', 'pattern:' + case['pattern0'],
             '--size', '%dx%d' % (case['width'], case['height']), '--matrix', str(case['matrix']),
             '--position', str(case['position']), '--length', str(case['length'])]
    if op['kind'] == 'transition':
        words += ['--in1', 'pattern:' + case['pattern1']]
    for param, value in zip(op['params'], case['values']):
        words += ['--set', '%s=%d' % (param['name'], value)]
    if 'area' in case:
        words += ['--area', ','.join(map(str, case['area']))]
    return words + ['-o', out]


PATTERNS = ['bars', 'rings', 'gradient', 'checker']


def main():
    catalogue = json.loads(node('catalogue'))
    rng = random.Random(ARGS.seed)
    cases = []
    for i in range(ARGS.cases):
        index = i % len(catalogue)  # every operator as often
        cases.append(random_case(rng, index, catalogue[index]))
    scratch = tempfile.mkdtemp(prefix='module-test-')
    listing, results, png = (os.path.join(scratch, name) for name in ('cases.jsonl', 'results.txt', 'out.png'))
    with open(listing, 'w') as f:
        f.write('\n'.join(json.dumps(c) for c in cases))
    node(listing, results)
    with open(results) as f:
        answers = f.read().split('\n')
    failed = 0
    for case, answer in zip(cases, answers):
        op = catalogue[case['op']]
        words = ophost_words(op, case, png)
        run = subprocess.run(words, capture_output=True, text=True)
        if run.returncode != 0 or answer.startswith('ERR'):
            if (run.returncode != 0) != answer.startswith('ERR'):
                failed += 1
                print('FAIL: ophost %s, the module %s: %s' % (
                    'refuses' if run.returncode else 'renders', answer[:80] if answer.startswith('ERR') else 'renders',
                    ' '.join(words[1:-2])))
            continue
        if png_rgba(png)[2] != base64.b64decode(answer):
            failed += 1
            print('FAIL: the module differs from ophost: ' + ' '.join(words[1:-2]))
    print('%d passed, %d failed' % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--ophost', required=True)
    parser.add_argument('--cases', type=int, default=280)
    parser.add_argument('--seed', type=int, default=1)
    ARGS = parser.parse_args()
    ARGS.web = os.path.abspath(ARGS.web)
    sys.exit(main())
