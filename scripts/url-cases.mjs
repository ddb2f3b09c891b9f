// Writes host/tests/data/whatwg-url-cases.json: what Node's WHATWG URL makes of each input
// below. The host's URL module is checked against that file row by row, and a page test
// checks that the file still matches Node. Run: node scripts/url-cases.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const CONSOLE_BASE = 'https://console.example/api/v1/x?q#f';

// [input, base?]
const CASES = [
  // Console origins.
  ['  HTTPS://LocalHost:443/api/x?y#z  '], ['http://LOCALHOST:8080/'], ['http://[::1]'], ['http://127.1'],
  ['http://localhost.'], ['example.com'], [''], ['   '], ['https://user@example.com'], ['https://:pw@example.com'],
  ['http://u:p@localhost'], ['ftp://localhost'], ['https://example.com:8443'], ['https://example.com:443'],
  ['localhost:8080'], ['mailto:ops@example.com'], ['https://console.example.com/path/'],
  // IPv4 in its numeric forms.
  ['http://0x7f.0.0.1'], ['http://0177.0.0.1'], ['http://2130706433'], ['http://127.0.1'], ['http://0x7f000001'],
  ['http://1.2.3.4.'], ['http://1.2.3.4..'], ['http://256.0.0.1'], ['http://1.2.3.256'], ['http://1.2.65535'],
  ['http://1.2.65536'], ['http://1.16777215'], ['http://1.16777216'], ['http://4294967295'], ['http://4294967296'],
  ['http://0x100000000'], ['http://08.0.0.1'], ['http://09'], ['http://0x'], ['http://0X.0x'], ['http://1.2.3.4.5'],
  ['http://foo.1'], ['http://1.foo'], ['http://foo.0x10'], ['http://foo.09'], ['http://%30%78%37%66.1'],
  ['http://0.0.0.0'], ['http://00000000000000000000000000000001'], ['http://1.2.3.09'], ['http://0x7F.1/'],
  ['http://999999999999999999999'], ['http://0xffffffff'], ['http://1..2'],
  // IPv6.
  ['http://[0:0:0:0:0:0:0:1]'], ['http://[1:0:0:0:0:0:0:0]'], ['http://[1:0:0:2:0:0:0:3]'],
  ['http://[0:0:1:0:0:2:0:0]'], ['http://[::]'], ['http://[1::]'], ['http://[::ffff:192.168.0.1]'],
  ['http://[::1.2.3.4]'], ['http://[2001:DB8::1]'], ['http://[1:2:3:4:5:6:7:8]'], ['http://[1:2:3:4:5:6:7:8:9]'],
  ['http://[::1::]'], ['http://[:1]'], ['http://[1:]'], ['http://[::1.2.3]'], ['http://[::1.2.3.4.5]'],
  ['http://[::01.2.3.4]'], ['http://[::1.2.3.256]'], ['http://[1:2:3:4:5:6:7::]'], ['http://[::1:2:3:4:5:6:7]'],
  ['http://[fffff::]'], ['http://[::1]:8080'], ['http://[::1'], ['http://[::1]x'], ['https://[0:0::0:0:8]:443/'],
  ['http://[1:0::]'], ['http://[1:2:3:4:5:6:1.2.3.4]'], ['http://[1:2:3:4:5:6:7:1.2.3.4]'], ['http://[0:1:0:1::1]'],
  ['http://[::%31]'], ['http://[g::]'],
  // Percent-encode sets.
  ['http://h/a b<c>"d`e{f}g|h^i'], ['http://h/?a b<c>"d\'e`f{g}'], ['foo://h/?a\'b'], ['http://h/#a b<c>"d`e{f}'],
  ['http://us er:pa ss@h/'], ['http://a@b@c/'], ['http://u:p:q@h/'], ['http://h/ü/é?ü#ü'], ['http://h/%zz/%2'],
  ['http://h/\u0001\u001f\u007f'], ['http://h/?\u007f'], ['http://user:p@ss@h'], ['http://h/;=@[]'],
  ['http://[::1]/?%'], ['http://h/a\\b'], ['foo://h/a\\b'], ['http://u;=[]|^@h/'], ['http://h/?q=1&r=a+b%20c'],
  ['http://h/😀?😀#😀'], ['sc:opaque path\u0001'],
  // Dot segments.
  ['http://h/a/./b'], ['http://h/a/../b'], ['http://h/a/%2e/b'], ['http://h/a/%2E%2e/b'], ['http://h/a/.%2e'],
  ['http://h/a/..'], ['http://h/../../..'], ['http://h/a/b/.'], ['http://h/a/%2e%2e%2f'], ['http://h/.../b'],
  ['foo://h/a/../b'], ['foo:/a/../b'], ['file:///C:/../..'], ['http://h/a/..%2f'], ['http://h/%2e./b'],
  ['http://h/a/.%2E/b'], ['http://h/a/%2e%2E?x'], ['http://h/a\\..\\b'],
  // Domains and IDNA.
  ['http://faß.de'], ['http://ÉXAMPLE.com'], ['http://münchen.de'], ['http://xn--mnchen-3ya.de'], ['http://xn--a.com'],
  ['http://xn--/'], ['http://日本.jp'], ['http://example\u3002com'], ['http://ｅｘａｍｐｌｅ.com'],
  ['http://a\u200Db.com'], ['http://a\u00ADb.com'], ['http://\uFFFD.com'], ['http://％４１.com'],
  ['http://example.com\uFF0Fpath'], ['http://\u0130.com'], ['http://☃.net'], ['http://xn--n3h.net'], ['http://-x.com'],
  ['http://a_b.com'], ['http://ex%41mple.com'], ['http://%zz/'], ['http://%25/'], ['http://a%2eb/'],
  ['http://%e2%98%83.net'], ['http://%ff.com'], ['http://a..b/'], ['http://./'], ['http://../'],
  ['http://ex ample.com'], ['http://a<b'], ['http://a^b'], ['http://a|b'], ['http://a%00b'], ['http://EXAMPLE.COM.'],
  ['http://XN--N3H.net'], ['http://ab--cd.com'], ['http://a.xn--n3h'], ['http://\u05D0\u05D1.com'],
  ['http://*.example.com'], ['http://a!b$c&d\'e(f)g*h+i,j;k=l.com'],
  // Ports.
  ['http://h:80'], ['http://h:0'], ['http://h:65535'], ['http://h:65536'], ['http://h:00080'], ['http://h:8a'],
  ['http://h:/'], ['https://h:443'], ['ws://h:80'], ['wss://h:443'], ['ftp://h:21'], ['ftp://h:22'], ['http://h:-1'],
  ['http://h: 80'], ['foo://h:99999'], ['http://h:+80'], ['foo://h:80'], ['http://h:99999999999999999999'],
  // Schemes and structure.
  ['HTTP://H'], ['javascript:alert(1)'], ['data:text/plain,hi'], ['a: b #c'], ['sc://ñ/'], ['sc://a b/'],
  ['sc://%/'], ['sc://[::1]/'], ['sc:///x'], ['sc://'], ['sc:/.//p'], ['sc://u@'], ['1http://x'],
  ['http:example.com'], ['http:/example.com'], ['http:\\\\example.com\\a'], ['https:///example.com'], ['http://'],
  ['http:///'], ['http://@h'], ['http://:@h'], ['http://user:@h'], ['http://@/'], ['file:///etc/passwd'],
  ['file://localhost/etc'], ['file://LOCALHOST/x'], ['file://host/share'], ['file:c:/x'], ['file:///c|/x'],
  ['file://host/C|/foo'], ['file:/x'], ['file:'], ['file:?q#f'], ['file://[::1]/x'], ['file://1.2.3/x'],
  ['blob:https://a.com:443/x'], ['blob:ftp://a.com/x'], ['blob:null/x'], ['ws://a:80'], ['wss://a/'], ['http://h?q'],
  ['http://h#f'], ['http://h/?'], ['http://h/#'], ['http://h/?#'], ['  \t\nhttp://h/a\tb\nc  '],
  ['\u0000http://h\u0001'], ['http://h/\u0000'], ['http://\u0000h/'], ['web+demo:/.//not-a-host/'], ['a+b-c.d:x'],
  ['http://h/\u{10FFFF}'],
  // Quirks of file URLs, fragments, queries and empty components.
  ['http://h/a/b/../../../c'], ['file://C:/x'], ['file:///C|/../x'], ['file:C|'], ['file:\\\\host\\share'],
  ['file:/C|/'], ['file:///localhost/x'], ['file:..'], ['file:/..'], ['file://ho%73t/x'], ['file://loc%61lhost/x'],
  ['C|/x', 'file:///D:/a'], ['/C:/x', 'file:///D:/a'], ['..', 'file:///D:/'], ['x', 'file:'],
  ['http://1.2.3.4:8080/'], ['http://[::ffff:1.2.3.4]:443'], ['sc://h:80/x'], ['http://h:80:80'],
  ['http://h/?q#f#g'], ['http://h/#f#g'], ['sc:\\x'], ['sc://h\\x'], ['ws://h/a?b\'c'], ['HTTPs://EXAMPLE.com:0443/'],
  ['http://0x.0x.0'], ['http://1.0x'], ['http://[0:0:0:0:0:0:13.1.68.3]'], ['http://[::ffff:0:0]'],
  ['http://h/%C3%A9'], ['http://%5B::1%5D/'], ['http://a%3Ab/'], ['sc://a%3Ab/'], ['https://x/\u00A0'],
  ['http://h/a%2fb'], ['javascript:/\\/x'], ['non-special://host:/'], ['about:blank'], ['about:blank?x#y'],
  ['http://example.com:8080abc'], ['?', 'http://h/a?b#c'], ['#', 'http://h/a?b#c'], ['', 'http://h/a?b#c'],
  ['//u:p@h2:99/', 'http://h/a'], ['/', 'sc://h/a'], ['', 'sc:op?q'], ['#x', 'sc:op?q'],
  // Relative references against a console URL.
  ['../policy', CONSOLE_BASE], ['/api/policy?since=1', CONSOLE_BASE], ['//other.example/x', CONSOLE_BASE],
  ['?q2', CONSOLE_BASE], ['#frag', CONSOLE_BASE], ['', CONSOLE_BASE], ['https:foo', CONSOLE_BASE],
  ['http:foo', CONSOLE_BASE], ['.', CONSOLE_BASE], ['..', CONSOLE_BASE], ['a/b/../c', CONSOLE_BASE],
  ['\\\\evil.example\\x', CONSOLE_BASE], ['/\\evil.example', CONSOLE_BASE], ['https://a@b', CONSOLE_BASE],
  ['%2e%2e/x', CONSOLE_BASE], ['  /x  ', CONSOLE_BASE], ['/api/../../../x', CONSOLE_BASE],
  ['/%2e%2e/x', CONSOLE_BASE], ['///x', CONSOLE_BASE], ['https:/x', CONSOLE_BASE],
  // Relative references against other bases.
  ['..', 'file:///C:/dir/file'], ['/x', 'file:///C:/dir/file'], ['D:/x', 'file:///C:/dir/file'],
  ['//h/x', 'file:///C:/dir/file'], ['?q', 'file:///C:/dir/file'], ['x', 'file://host/dir/file'],
  ['../c', 'sc://h/a/b'], ['?x', 'sc://h/a/b'], ['#y', 'sc://h/a/b'], ['//other/', 'sc://h/a/b'],
  ['#f', 'mailto:x'], ['y', 'mailto:x'], ['c', 'http://h/a/b?q#f'],
];

const FIELDS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname',
  'search', 'hash'];

export function expectation(input, base) {
  const row = base === undefined ? { input } : { input, base };
  let url;
  try {
    url = base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { ...row, failure: true };
  }
  for (const f of FIELDS) row[f] = url[f];
  return row;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const rows = CASES.map(([input, base]) => expectation(input, base));
  const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'host', 'tests', 'data', 'whatwg-url-cases.json');
  writeFileSync(target, JSON.stringify(rows, null, 1) + '\n');
  console.log(`${rows.length} cases, ${rows.filter((r) => r.failure).length} failures, written to ${target}`);
}
