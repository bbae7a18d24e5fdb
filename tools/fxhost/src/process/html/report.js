// The script of fxhost's HTML report. Everything the report says is in its
// HTML; this only sorts and filters the table of pairs, and unpacks and draws
// each pair's picture when it comes into view or a link opens its section,
// so that a report of many pairs opens at once.
(function () {
  'use strict';

  // ------------------------------------------------------------ pictures
  // A picture is its SVG document deflated (zlib format) in base64, in its
  // holder's data-picture; drawn, it replaces that.
  function unpack(base64) {
    if (typeof DecompressionStream === 'undefined') {
      return Promise.reject(new Error('this browser has no DecompressionStream'));
    }
    var text = atob(base64);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Response(stream).text();
  }

  function draw(holder) {
    if (holder.hasAttribute('data-drawn') || holder.hasAttribute('data-drawing')) return;
    var packed = holder.getAttribute('data-picture');
    if (!packed) return;
    holder.setAttribute('data-drawing', '');
    unpack(packed).then(function (svg) {
      holder.removeAttribute('data-picture');
      holder.insertAdjacentHTML('beforeend', svg);
      holder.setAttribute('data-drawn', '');
    }, function (error) {
      holder.textContent = 'The picture cannot be unpacked here: ' + error.message;
    }).then(function () { holder.removeAttribute('data-drawing'); });
  }

  var holders = document.querySelectorAll('figure.plot');
  if ('IntersectionObserver' in window) {
    var observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (!entry.isIntersecting) return;
        observer.unobserve(entry.target);
        draw(entry.target);
      });
    });
    holders.forEach(function (holder) { observer.observe(holder); });
  } else {
    holders.forEach(draw);
  }

  // A link to a pair's section draws its picture at once.
  function drawTarget() {
    var id = decodeURIComponent(location.hash.slice(1));
    var target = id ? document.getElementById(id) : null;
    if (!target) return;
    var holder = target.matches('figure.plot') ? target : target.querySelector('figure.plot');
    if (holder) draw(holder);
  }
  window.addEventListener('hashchange', drawTarget);
  drawTarget();

  // ------------------------------------------------------------ the table
  var table = document.getElementById('pair-table');
  if (table) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var order = new Map();
    rows.forEach(function (row, i) { order.set(row, i); });
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    // The column of the paths, which the filter reads (a run with --spectrum
    // has one column more before it).
    var pathColumn = heads.findIndex(function (head) { return head.classList.contains('path'); });
    var current = {column: -1, descending: false};

    // A cell's key: its data-key as a number, or its text; null when empty.
    var keyOf = function (cell, type) {
      if (type === 'number') {
        var text = cell.getAttribute('data-key');
        return text === null || text === '' ? null : parseFloat(text);
      }
      var words = cell.textContent;
      return words === '' ? null : words;
    };

    var sortBy = function (column) {
      var head = heads[column];
      var type = head.getAttribute('data-type');
      var descending = current.column === column ? !current.descending
                                                 : head.getAttribute('data-first') === 'descending';
      current = {column: column, descending: descending};
      var keyed = rows.map(function (row) { return {row: row, key: keyOf(row.cells[column], type)}; });
      keyed.sort(function (a, b) {
        // Rows without a value go last either way; ties keep the worst-first order.
        if (a.key === null || b.key === null) {
          if (a.key === b.key) return order.get(a.row) - order.get(b.row);
          return a.key === null ? 1 : -1;
        }
        var c = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
        if (c === 0) return order.get(a.row) - order.get(b.row);
        return descending ? -c : c;
      });
      var rearranged = document.createDocumentFragment();
      keyed.forEach(function (k) { rearranged.appendChild(k.row); });
      body.appendChild(rearranged);
      heads.forEach(function (h, i) {
        if (i === column) h.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
        else h.removeAttribute('aria-sort');
      });
    };
    heads.forEach(function (head, column) {
      head.tabIndex = 0;
      head.title = 'sort by ' + head.textContent;
      head.addEventListener('click', function () { sortBy(column); });
      head.addEventListener('keydown', function (event) {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        sortBy(column);
      });
    });

    var controls = document.getElementById('controls');
    var pathInput = document.getElementById('filter-path');
    var verdictInput = document.getElementById('filter-verdict');
    var shown = document.getElementById('shown');
    var filter = function () {
      var part = pathInput.value.toLowerCase();
      var verdict = verdictInput.value;
      var n = 0;
      rows.forEach(function (row) {
        var path = row.cells[pathColumn].textContent.toLowerCase();
        var show = (part === '' || path.indexOf(part) >= 0) &&
                   (verdict === '' || row.getAttribute('data-verdict') === verdict);
        row.hidden = !show;
        if (show) n += 1;
      });
      shown.textContent = n === rows.length ? rows.length + ' pairs'
                                            : n + ' of ' + rows.length + ' pairs shown';
    };
    pathInput.addEventListener('input', filter);
    verdictInput.addEventListener('change', filter);
    // A count shows its verdict's pairs.
    document.querySelectorAll('#counts li').forEach(function (item) {
      item.querySelector('a').addEventListener('click', function () {
        verdictInput.value = item.getAttribute('data-verdict');
        if (verdictInput.value !== item.getAttribute('data-verdict')) verdictInput.value = '';
        filter();
      });
    });
    controls.hidden = false;
    filter();
  }

  document.documentElement.setAttribute('data-ready', '');
  if (window.performance && performance.mark) performance.mark('fxhost-report-ready');
})();
