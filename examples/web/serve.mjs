// A tiny static server for the live spectrum page: node examples/web/serve.mjs [port] (default
// 8080; 0 picks a free one). Serves the repository read-only, the page at / (/examples/web/), and the tool's colour
// map (tools/spectrum/colormap.cpp, read from the source so that the two never differ) at
// /colormap.json. Only GET of files under the repository; nothing is written.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json', '.css': 'text/css', '.wav': 'audio/wav' };

// The 256 {r, g, b} entries of the tool's colour map, as [[r, g, b], ...].
export async function colormap() {
    const source = await readFile(join(root, 'tools/spectrum/colormap.cpp'), 'utf8');
    const table = source.slice(source.indexOf('kViridis[256]'));
    const rows = [...table.slice(0, table.indexOf('};')).matchAll(/\{\s*(\d+),\s*(\d+),\s*(\d+)\}/g)].map((m) => m.slice(1).map(Number));
    if (rows.length !== 256) {
        throw new Error(`tools/spectrum/colormap.cpp: read ${rows.length} colours of kViridis, not 256`);
    }
    return rows;
}

// The address of the page, as the server was bound.
export function pageAddress(server) {
    const { address, port } = server.address();
    return `http://${address}:${port}/`;
}

export function serve(port = 8080) {
    const server = createServer(async (request, response) => {
        try {
            const path = decodeURIComponent(new URL(request.url, 'file:').pathname);
            if (request.method !== 'GET') {
                response.writeHead(405).end();
                return;
            }
            if (path === '/colormap.json') {
                response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(await colormap()));
                return;
            }
            if (path === '/') {
                response.writeHead(302, { location: '/examples/web/' }).end();
                return;
            }
            const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
            if (!file.startsWith(root.endsWith(sep) ? root : root + sep)) {
                response.writeHead(403).end();
                return;
            }
            const body = await readFile(file);
            response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' }).end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

if (process.argv[1] && fileURLToPath(import.meta.url) === normalize(process.argv[1])) {
    const server = await serve(Number(process.argv[2] ?? 8080));
    console.log(`live spectrum at ${pageAddress(server)}`);
}
