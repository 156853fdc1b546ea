// Zel Vora dashboard page: live figures from /api/stats, charts from /api/history.
// Everything shown comes from the server as data and goes into the page through textContent.
"use strict";

(function () {
    const STATS_EVERY_MS = 3000;
    // until the first figures arrive (the agent's first pass comes about a second after start)
    const STATS_FIRST_EVERY_MS = 250;
    // how often each range's chart data is asked for while it is shown
    const HISTORY_EVERY_MS = { "1h": 15000, "24h": 120000, "7d": 600000 };
    const RANGE_WORDS = { "1h": "la última hora", "24h": "las últimas 24 horas", "7d": "los últimos 7 días" };
    const SPARK_SAMPLES = 40;

    const COLORS = {
        yellow: "#ffd60a", orange: "#ff9f0a", green: "#30d158",
        red: "#ff453a", cyan: "#64d2ff", blue: "#0a84ff", violet: "#bf5af2",
    };
    const TONES = ["yellow", "orange", "green", "red", "cyan", "blue"];
    // axis and empty-state text: at least 4.5:1 on the card
    const AXIS_TEXT = "rgba(235,235,245,0.72)";

    const $ = (id) => document.getElementById(id);
    const cpuTrail = [];
    const history = {};
    let range = "1h";
    let lastStats = null;
    let serverLost = false;

    function setText(id, text) {
        const el = typeof id === "string" ? $(id) : id;
        if (el && el.textContent !== text) el.textContent = text;
    }

    function setTone(el, tone) {
        if (!el) return;
        for (const t of TONES) el.classList.toggle(t, t === tone);
    }

    function setBar(id, ratio, tone) {
        const el = $(id);
        if (!el) return;
        const r = Number.isFinite(ratio) ? Math.min(Math.max(ratio, 0), 1) : 0;
        const width = (r * 100).toFixed(2) + "%";
        if (el.style.width !== width) el.style.width = width;
        setTone(el, tone);
    }

    // a figure nobody measured arrives as null and is shown as a dash, never as 0
    const fix = (v, digits) => (Number.isFinite(v) ? v.toFixed(digits) : "\u2014");
    const text = (v) => (typeof v === "string" ? v : "\u2014");

    function formatMem(mb) {
        return mb >= 1024 ? fix(mb / 1024, 1) + "G" : fix(mb, 0) + "M";
    }

    function formatRate(bytesPerSec) {
        const v = Number.isFinite(bytesPerSec) ? Math.max(bytesPerSec, 0) : 0;
        if (v < 1024) return fix(v, 0) + " B/s";
        if (v < 1024 * 1024) return fix(v / 1024, 1) + " KB/s";
        if (v < 1024 * 1024 * 1024) return fix(v / (1024 * 1024), 1) + " MB/s";
        return fix(v / (1024 * 1024 * 1024), 2) + " GB/s";
    }

    function diskTone(freeGB) {
        if (freeGB < 20) return "red";
        if (freeGB < 50) return "orange";
        return "green";
    }

    function swapTone(usedGB) {
        if (usedGB >= 10) return "red";
        if (usedGB >= 5) return "orange";
        return "cyan";
    }

    function fillRows(tbodyId, rows, cores) {
        const body = $(tbodyId);
        if (!body) return;
        const fresh = document.createDocumentFragment();
        if (!rows.length) {
            const tr = document.createElement("tr");
            const td = document.createElement("td");
            td.colSpan = 3;
            td.className = "empty";
            td.textContent = "Sin procesos";
            tr.appendChild(td);
            fresh.appendChild(tr);
        }
        for (const row of rows) {
            const tr = document.createElement("tr");
            const name = document.createElement("td");
            name.textContent = String(row.name);
            name.title = String(row.name);
            name.className = "name";
            const cpu = document.createElement("td");
            cpu.className = "n " + (row.cpu > 25 ? "orange" : "secondary");
            cpu.textContent = fix(row.cpu, 1) + "%";
            if (cores > 0 && Number.isFinite(row.cpu)) {
                cpu.title = fix(row.cpu, 1) + " % de un núcleo = " + fix(row.cpu / cores, 1) +
                    " % de todo el procesador (" + cores + " núcleos)";
            }
            const mem = document.createElement("td");
            mem.className = "n mem";
            mem.textContent = formatMem(row.memMB);
            tr.append(name, cpu, mem);
            fresh.appendChild(tr);
        }
        body.replaceChildren(fresh);
    }

    // -- what is wrong, and the way out

    function historyState(stats) {
        const h = stats && stats.history;
        return typeof h === "string" ? h : (h && typeof h.state === "string" ? h.state : "none");
    }

    function problemsOf(stats) {
        const out = [];
        if (serverLost) {
            out.push({
                title: "El servidor del tablero no responde",
                body: "Las cifras se quedan como estaban. La página vuelve a preguntar cada 3 segundos; " +
                    "si no se recupera, cierre Zel Vora y ábralo de nuevo (la ventana arranca su propio servidor).",
            });
            return out;
        }
        if (!stats) return out;
        const agent = stats.agent || {};
        if (agent.state === "missing") {
            out.push({
                title: "No se encuentra el programa del agente (zelvora-snapshot)",
                body: "El tablero toma sus cifras de zelvora-snapshot, que se instala con Zel Vora. " +
                    "Reinstale el paquete (sudo apt install --reinstall zel-vora) o ponga zelvora-snapshot en el PATH: " +
                    "el tablero lo vuelve a buscar solo, sin reiniciarse.",
            });
        } else if (agent.state === "failed" && !stats.live) {
            out.push({
                title: "El programa del agente falla",
                body: (agent.program || "zelvora-snapshot") + " " + (agent.detail || "no arranca") + ". " +
                    "El tablero lo vuelve a intentar solo. Si sigue fallando, ejecútelo en un terminal con --stream " +
                    "para ver el error, o reinstale Zel Vora.",
            });
        } else if (stats.received && !stats.live) {
            out.push({
                title: "Las cifras no se actualizan",
                body: "El agente no envía datos desde hace " + fix(stats.ageSeconds, 0) + " s. " +
                    "Puede estar detenido o el equipo muy ocupado; el tablero sigue esperando.",
            });
        }
        const h = historyState(stats);
        if (h === "read-only") {
            out.push({
                title: "El historial es de solo lectura: no se registran datos nuevos",
                body: "No se puede escribir " + (stats.historyFile || "el archivo del historial") + ". " +
                    "Compruebe los permisos del archivo y de su carpeta, y el espacio libre del disco; luego cierre y abra Zel Vora. " +
                    "Las gráficas muestran lo guardado hasta entonces.",
            });
        } else if (h === "memory") {
            out.push({
                title: "El historial no se guarda en disco",
                body: "No se pudo abrir ni crear " + (stats.historyFile || "el archivo del historial") + ": " +
                    "las gráficas solo muestran lo medido desde que arrancó el servidor y se pierden al cerrarlo. " +
                    "Compruebe los permisos de la carpeta y el registro zel-vora.log.",
            });
        }
        return out;
    }

    let shownProblems = "";

    function showProblems(stats) {
        const list = problemsOf(stats);
        const key = JSON.stringify(list);
        if (key === shownProblems) return;
        shownProblems = key;
        const box = $("problems");
        const fresh = document.createDocumentFragment();
        for (const p of list) {
            const item = document.createElement("div");
            item.className = "problem";
            const title = document.createElement("strong");
            title.textContent = p.title;
            const body = document.createElement("p");
            body.textContent = p.body;
            item.append(title, body);
            fresh.appendChild(item);
        }
        box.replaceChildren(fresh);
    }

    function statusText(stats) {
        if (stats.live) return "En vivo";
        const agent = stats.agent || {};
        if (agent.state === "missing") return "Falta el agente";
        if (agent.state === "failed") return "El agente falla";
        return stats.received ? "Datos sin actualizar" : "Esperando datos del agente…";
    }

    function showMachine(machine) {
        const battery = !!(machine && machine.battery);
        if (document.documentElement.classList.contains("no-battery") === battery) {
            document.documentElement.classList.toggle("no-battery", !battery);
            drawCharts();
        }
    }

    function showStats(stats) {
        const s = stats.snapshot;
        const machine = stats.machine || {};
        // the charts' empty states depend on whether figures came and how the history is kept
        const swapOf = (st) => (st && st.machine ? st.machine.swapTotalGB : undefined);
        const redraw = !lastStats || lastStats.received !== stats.received ||
            historyState(lastStats) !== historyState(stats) || (swapOf(lastStats) === 0) !== (swapOf(stats) === 0);
        lastStats = stats;
        if (redraw) drawCharts();
        showMachine(machine);
        showProblems(stats);
        document.body.classList.toggle("stale", !stats.live);
        const status = $("status");
        status.classList.toggle("live", stats.live);
        status.classList.toggle("waiting", !stats.live);
        setText("status-text", statusText(stats));
        if (!stats.received) return;

        setText("uptime", text(s.uptime));
        setText("local-ip", text(s.localIP));

        setText("cpu-value", fix(s.cpuPercent, 1) + "%");
        setText("load-avg", text(s.loadAvg));
        if (stats.live && Number.isFinite(s.cpuPercent)) {
            cpuTrail.push(s.cpuPercent);
            while (cpuTrail.length > SPARK_SAMPLES) cpuTrail.shift();
            drawSpark($("cpu-spark"), cpuTrail, COLORS.yellow);
        }

        const ramRatio = s.ramTotalGB > 0 && Number.isFinite(s.ramUsedGB) ? s.ramUsedGB / s.ramTotalGB : NaN;
        setText("ram-value", fix(s.ramUsedGB, 1) + "/" + fix(s.ramTotalGB, 0) + "G");
        setText("ram-pct", fix(ramRatio * 100, 0) + "%");
        setBar("ram-bar", ramRatio, ramRatio > 0.85 ? "orange" : "blue");

        const swapTotal = machine.swapTotalGB;
        if (swapTotal === 0) {
            setText("swap-value", "Sin swap");
            setText("swap-foot", "Este equipo no tiene área de intercambio");
            setText("swap-total", "");
            setBar("swap-bar", 0, "cyan");
        } else {
            setText("swap-foot", "Intercambio en uso, de");
            const swapT = swapTone(s.swapUsedGB);
            setText("swap-value", fix(s.swapUsedGB, 1) + " GB");
            setTone($("swap-value"), swapT);
            setText("swap-total", fix(swapTotal, 1) + " GB");
            setBar("swap-bar", swapTotal > 0 ? s.swapUsedGB / swapTotal : NaN, swapT);
        }

        const diskT = diskTone(s.diskFreeGB);
        setText("disk-value", fix(s.diskFreeGB, 1) + "G");
        setTone($("disk-value"), diskT);
        setText("disk-total", fix(s.diskTotalGB, 0) + "G");
        setText("trash", text(s.trashText));
        setBar("disk-bar", s.diskUsedPct / 100, diskT);

        setText("net-rx", formatRate(stats.network.rxBytesPerSec));
        setText("net-tx", formatRate(stats.network.txBytesPerSec));

        if (machine.battery) {
            const batT = s.batteryPct > 19 ? "green" : "red";
            setText("battery-value", fix(s.batteryPct, 0) + "%");
            setTone($("battery-value"), batT);
            setText("battery-state", text(s.batteryState));
            setBar("battery-bar", s.batteryPct / 100, batT);
        }

        const cores = machine.cores || navigator.hardwareConcurrency || 0;
        fillRows("top-cpu", s.topCPU || [], cores);
        fillRows("top-ram", s.topRAM || [], cores);
        setText("cores", cores > 0 ? String(cores) : "\u2014");

        if (stats.updated) {
            setText("updated", new Date(stats.updated * 1000).toLocaleTimeString("es-ES"));
        }
    }

    // -- drawing

    function prepareCanvas(canvas) {
        const ratio = window.devicePixelRatio || 1;
        const w = canvas.clientWidth;
        const h = canvas.clientHeight;
        if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
            canvas.width = Math.round(w * ratio);
            canvas.height = Math.round(h * ratio);
        }
        const ctx = canvas.getContext("2d");
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        ctx.clearRect(0, 0, w, h);
        return { ctx, w, h };
    }

    function withAlpha(hex, alpha) {
        const n = parseInt(hex.slice(1), 16);
        return "rgba(" + (n >> 16) + "," + ((n >> 8) & 255) + "," + (n & 255) + "," + alpha + ")";
    }

    function drawSpark(canvas, values, color) {
        if (!canvas || !canvas.clientWidth) return;
        const { ctx, w, h } = prepareCanvas(canvas);
        const n = values.length;
        if (n < 2) return;
        const pts = values.map((v, i) => [i / (n - 1) * w, h - Math.min(Math.max(v / 100, 0), 1) * (h - 4) - 2]);
        const grad = ctx.createLinearGradient(0, 0, 0, h);
        grad.addColorStop(0, withAlpha(color, 0.32));
        grad.addColorStop(1, withAlpha(color, 0.02));
        ctx.beginPath();
        ctx.moveTo(pts[0][0], h);
        for (const [x, y] of pts) ctx.lineTo(x, y);
        ctx.lineTo(pts[n - 1][0], h);
        ctx.closePath();
        ctx.fillStyle = grad;
        ctx.fill();
        ctx.beginPath();
        pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
        ctx.strokeStyle = color;
        ctx.lineWidth = 1.8;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.stroke();
    }

    function two(n) { return (n < 10 ? "0" : "") + n; }

    const DAYS = ["dom", "lun", "mar", "mié", "jue", "vie", "sáb"];

    function timeLabel(t, withDay) {
        const d = new Date(t * 1000);
        const hm = two(d.getHours()) + ":" + two(d.getMinutes());
        return withDay ? DAYS[d.getDay()] + " " + d.getDate() + " " + hm : hm;
    }

    // Runs of points without holes: a gap longer than a few steps (agent or server not running)
    // breaks the line instead of bridging it. Points without this series' value break it too.
    function segments(points, step, key) {
        const out = [];
        let cur = [];
        let last = null;
        for (const p of points) {
            const v = p[key];
            if (!Number.isFinite(v) || (last !== null && p.t - last > step * 2.5)) {
                if (cur.length) out.push(cur);
                cur = [];
            }
            if (Number.isFinite(v)) {
                cur.push(p);
                last = p.t;
            }
        }
        if (cur.length) out.push(cur);
        return out;
    }

    const pct = (v) => fix(v, 1) + " %";
    const gb = (v) => fix(v, 2) + " GB";

    // Every series the history keeps, one chart each (the two network directions share one).
    const CHARTS = [
        { id: "cpu", title: "Procesador", unit: "%", lines: [{ key: "cpu", label: "CPU", color: COLORS.yellow }],
          max: () => 100, format: pct, axis: (v) => v + "%" },
        { id: "ram", title: "Memoria", unit: "%", lines: [{ key: "ram", label: "RAM en uso", color: COLORS.blue }],
          max: () => 100, format: pct, axis: (v) => v + "%" },
        { id: "swap", title: "Swap", lines: [{ key: "swap", label: "Swap en uso", color: COLORS.cyan }],
          max: (peak) => {
              const total = lastStats && lastStats.machine && lastStats.machine.swapTotalGB;
              return total > 0 ? total : niceMax(peak, 1);
          },
          format: gb, axis: (v) => fix(v, v < 10 ? 1 : 0) + "G" },
        { id: "disk", title: "Disco", lines: [{ key: "disk", label: "Disco usado", color: COLORS.green }],
          max: () => 100, format: pct, axis: (v) => v + "%" },
        { id: "net", title: "Red", lines: [
            { key: "rx", label: "Recibido", color: COLORS.green },
            { key: "tx", label: "Enviado", color: COLORS.violet, dash: [5, 3] }],
          max: (peak) => niceMax(peak, 1024), format: formatRate, axis: (v) => formatRate(v).replace("/s", "").replace(" ", "") },
        { id: "battery", title: "Batería", battery: true,
          lines: [{ key: "battery", label: "Carga", color: COLORS.green }],
          max: () => 100, format: pct, axis: (v) => v + "%" },
    ];

    function niceMax(peak, floor) {
        if (floor >= 1024) {
            // byte rates: round in the unit the axis shows
            peak = Math.max(peak, floor);
            let unit = 1;
            while (peak >= unit * 1024 && unit < 1024 * 1024 * 1024) unit *= 1024;
            return niceMax(peak / unit, 1) * unit;
        }
        const v = Math.max(peak, floor);
        const mag = Math.pow(10, Math.floor(Math.log10(v)));
        for (const m of [1, 2, 2.5, 5, 10]) if (m * mag >= v) return m * mag;
        return 10 * mag;
    }

    // The chart cards are in the page from the start (their space is kept before any data comes).
    function buildCharts() {
        for (const spec of CHARTS) {
            const canvas = $("chart-" + spec.id);
            if (!canvas) continue;
            const area = canvas.parentElement;
            spec.canvas = canvas;
            spec.summary = $("chart-" + spec.id + "-summary");
            spec.cursor = area.querySelector(".cursor");
            spec.tip = area.querySelector(".tip");
            area.addEventListener("pointermove", (e) => hover(spec, e));
            area.addEventListener("pointerleave", () => { spec.cursor.hidden = true; spec.tip.hidden = true; });
        }
    }

    // The latest figures and the range of a chart in words: in full, the chart's text
    // alternative; in short, the line shown above it.
    function describe(spec, values) {
        const full = [], short = [];
        for (const line of spec.lines) {
            const vs = values[line.key];
            if (!vs.length) continue;
            let lo = Infinity, hi = -Infinity, sum = 0;
            for (const v of vs) { lo = Math.min(lo, v); hi = Math.max(hi, v); sum += v; }
            const name = spec.lines.length > 1 ? line.label + ": " : "";
            const last = spec.format(vs[vs.length - 1]);
            full.push(name + "último " + last + ", mínimo " + spec.format(lo) + ", máximo " + spec.format(hi) +
                ", media " + spec.format(sum / vs.length));
            short.push(spec.lines.length > 1 ? line.label + " " + last + " (máx " + spec.format(hi) + ")"
                : "último " + last + " · máx " + spec.format(hi) + " · media " + spec.format(sum / vs.length));
        }
        return full.length ? { full: full.join("; "), short: short.join(" · ") } : null;
    }

    function emptyReason(spec, data) {
        const h = historyState(lastStats);
        if (data && data.points && data.points.length) {
            return "Sin datos de " + spec.title.toLowerCase() + " en " + RANGE_WORDS[data.range] +
                (spec.id === "battery" ? ": la batería no informó de su carga" : "");
        }
        if (h === "read-only") return "Historial de solo lectura, sin datos en " + RANGE_WORDS[range];
        if (lastStats && !lastStats.received) return "Sin historial: el agente no ha enviado cifras todavía";
        if (!data) return "Cargando el historial…";
        return "Sin historial todavía en " + RANGE_WORDS[data.range] + ": se guarda una muestra cada 15 s";
    }

    function drawChart(spec, data) {
        const canvas = spec.canvas;
        if (!canvas || !canvas.clientWidth) return;
        const { ctx, w, h } = prepareCanvas(canvas);
        const right = 8, top = 8, bottom = 20;
        const span = { "1h": 3600, "24h": 86400, "7d": 604800 }[range];
        const now = Date.now() / 1000;
        const from = data ? data.from : now - span;
        const to = data ? Math.max(data.to, from + 1) : now;
        const points = data ? data.points : [];
        const values = {};
        let peak = 0;
        for (const line of spec.lines) {
            values[line.key] = [];
            for (const p of points) {
                const v = p[line.key];
                if (Number.isFinite(v)) { values[line.key].push(v); peak = Math.max(peak, v); }
            }
        }
        const max = spec.max(peak) || 1;
        ctx.font = "11px system-ui, 'DejaVu Sans', sans-serif";
        // room on the left for the widest value label
        const left = Math.ceil(Math.max(ctx.measureText(spec.axis(max)).width, ctx.measureText(spec.axis(max / 2)).width)) + 12;
        const pw = w - left - right, ph = h - top - bottom;
        const xOf = (t) => left + (t - from) / (to - from) * pw;
        const yOf = (v) => top + ph - Math.min(Math.max(v / max, 0), 1) * ph;
        spec.view = { data, xOf, from, to, left, pw };

        ctx.font = "11px system-ui, 'DejaVu Sans', sans-serif";
        ctx.textBaseline = "middle";
        ctx.lineWidth = 1;
        for (const f of [0, 0.25, 0.5, 0.75, 1]) {
            const v = max * f;
            const y = Math.round(yOf(v)) + 0.5;
            ctx.strokeStyle = f === 0 ? "rgba(255,255,255,0.16)" : "rgba(255,255,255,0.06)";
            ctx.beginPath();
            ctx.moveTo(left, y);
            ctx.lineTo(left + pw, y);
            ctx.stroke();
            if (f === 0.25 || f === 0.75) continue;
            ctx.fillStyle = AXIS_TEXT;
            ctx.textAlign = "right";
            ctx.fillText(spec.axis(v), left - 6, y);
        }
        ctx.textAlign = "center";
        ctx.textBaseline = "alphabetic";
        const tickEvery = { "1h": 900, "24h": 6 * 3600, "7d": 86400 }[range];
        const firstTick = Math.ceil(from / tickEvery) * tickEvery;
        const offset = range === "1h" ? 0 : new Date().getTimezoneOffset() * 60;
        for (let t = firstTick + offset; t <= to; t += tickEvery) {
            const x = xOf(t);
            if (x < left + 18 || x > left + pw - 18) continue;
            ctx.fillStyle = AXIS_TEXT;
            const d = new Date(t * 1000);
            ctx.fillText(range === "7d" ? DAYS[d.getDay()] + " " + d.getDate() : timeLabel(t, false), x, h - 5);
            ctx.strokeStyle = "rgba(255,255,255,0.05)";
            ctx.beginPath();
            ctx.moveTo(Math.round(x) + 0.5, top);
            ctx.lineTo(Math.round(x) + 0.5, top + ph);
            ctx.stroke();
        }

        const noSwap = spec.id === "swap" && lastStats && lastStats.machine && lastStats.machine.swapTotalGB === 0;
        const described = noSwap ? null : describe(spec, values);
        if (!described) {
            const reason = noSwap ? "Sin swap: este equipo no tiene área de intercambio" : emptyReason(spec, data);
            ctx.fillStyle = AXIS_TEXT;
            ctx.textAlign = "center";
            ctx.textBaseline = "middle";
            ctx.fillText(reason, left + pw / 2, top + ph / 2, pw - 8);
            setText(spec.summary, reason);
            canvas.setAttribute("aria-label", spec.title + ", " + RANGE_WORDS[range] + ": " + reason);
            return;
        }
        setText(spec.summary, described.short);
        canvas.setAttribute("aria-label", spec.title + ", " + RANGE_WORDS[range] + ": " + described.full);

        for (const line of spec.lines) {
            const runs = segments(points, data.step, line.key);
            const grad = ctx.createLinearGradient(0, top, 0, top + ph);
            grad.addColorStop(0, withAlpha(line.color, line.dash ? 0.0 : 0.24));
            grad.addColorStop(1, withAlpha(line.color, 0.01));
            for (const run of runs) {
                const xs = run.map((p) => xOf(p.t + data.step / 2));
                const ys = run.map((p) => yOf(p[line.key]));
                if (run.length === 1) {
                    ctx.fillStyle = line.color;
                    ctx.beginPath();
                    ctx.arc(xs[0], ys[0], 2, 0, Math.PI * 2);
                    ctx.fill();
                    continue;
                }
                if (!line.dash) {
                    ctx.beginPath();
                    ctx.moveTo(xs[0], top + ph);
                    for (let i = 0; i < run.length; i++) ctx.lineTo(xs[i], ys[i]);
                    ctx.lineTo(xs[xs.length - 1], top + ph);
                    ctx.closePath();
                    ctx.fillStyle = grad;
                    ctx.fill();
                }
                ctx.beginPath();
                for (let i = 0; i < run.length; i++) (i ? ctx.lineTo(xs[i], ys[i]) : ctx.moveTo(xs[i], ys[i]));
                ctx.strokeStyle = line.color;
                ctx.setLineDash(line.dash || []);
                ctx.lineWidth = 1.7;
                ctx.lineJoin = "round";
                ctx.lineCap = "round";
                ctx.stroke();
                ctx.setLineDash([]);
            }
        }
    }

    // The values under the pointer: the nearest stored point, with its time.
    function hover(spec, event) {
        const view = spec.view;
        if (!view || !view.data || !view.data.points.length) return;
        const rect = spec.canvas.getBoundingClientRect();
        const x = event.clientX - rect.left;
        const t = view.from + (x - view.left) / view.pw * (view.to - view.from) - view.data.step / 2;
        const pts = view.data.points;
        let lo = 0, hi = pts.length - 1;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (pts[mid].t < t) lo = mid + 1; else hi = mid;
        }
        if (lo > 0 && Math.abs(pts[lo - 1].t - t) < Math.abs(pts[lo].t - t)) lo--;
        const p = pts[lo];
        if (Math.abs(p.t - t) > view.data.step * 3) {
            spec.cursor.hidden = true;
            spec.tip.hidden = true;
            return;
        }
        const px = view.xOf(p.t + view.data.step / 2);
        spec.cursor.style.left = px + "px";
        spec.cursor.hidden = false;
        const lines = [timeLabel(p.t, range !== "1h")];
        for (const line of spec.lines) lines.push(line.label + ": " + (Number.isFinite(p[line.key]) ? spec.format(p[line.key]) : "\u2014"));
        spec.tip.textContent = lines.join("\n");
        spec.tip.hidden = false;
        const tipWidth = spec.tip.offsetWidth;
        spec.tip.style.left = Math.max(0, Math.min(px + 10, rect.width - tipWidth - 2)) + "px";
    }

    function drawCharts() {
        for (const spec of CHARTS) drawChart(spec, history[range]);
    }

    // -- polling

    async function getJSON(url) {
        const response = await fetch(url, { cache: "no-store", credentials: "omit" });
        if (!response.ok) throw new Error(url + ": " + response.status);
        return response.json();
    }

    // whether the page has shown live figures yet; until then it asks far more often
    let sawLive = false;

    async function pollStats() {
        try {
            const stats = await getJSON("/api/stats");
            const recovered = serverLost;
            serverLost = false;
            showStats(stats);
            if (stats.live) sawLive = true;
            if (recovered) pollHistory();
        } catch (e) {
            serverLost = true;
            const status = $("status");
            status.classList.remove("live");
            status.classList.add("waiting");
            setText("status-text", "Servidor no disponible");
            document.body.classList.add("stale");
            showProblems(lastStats);
        }
    }

    let historyTimer = null;

    async function pollHistory() {
        clearTimeout(historyTimer);
        const asked = range;
        try {
            history[asked] = await getJSON("/api/history?range=" + asked);
        } catch (e) {
            // the chart keeps what it showed
        }
        if (asked === range) {
            drawCharts();
            historyTimer = setTimeout(pollHistory, HISTORY_EVERY_MS[range]);
        }
    }

    function chooseRange(next) {
        if (!HISTORY_EVERY_MS[next] || next === range) return;
        range = next;
        for (const b of document.querySelectorAll(".ranges button")) {
            b.setAttribute("aria-pressed", String(b.dataset.range === range));
        }
        drawCharts();  // the old range's data is not shown under the new range's name
        pollHistory();
    }

    for (const b of document.querySelectorAll(".ranges button")) {
        b.addEventListener("click", () => chooseRange(b.dataset.range));
    }

    let resizeFrame = 0;
    window.addEventListener("resize", () => {
        cancelAnimationFrame(resizeFrame);
        resizeFrame = requestAnimationFrame(() => {
            drawCharts();
            drawSpark($("cpu-spark"), cpuTrail, COLORS.yellow);
        });
    });

    buildCharts();
    drawCharts();
    (async function statsLoop() {
        await pollStats();
        setTimeout(statsLoop, sawLive ? STATS_EVERY_MS : STATS_FIRST_EVERY_MS);
    })();
    pollHistory();
})();
