// A small web service of the kind zobal is used for, in one file, to time
// builds of a program that takes in a broad part of the standard library.
package main

import (
	"archive/zip"
	"bytes"
	"compress/gzip"
	"context"
	"crypto/sha256"
	"crypto/tls"
	"crypto/x509"
	"database/sql"
	"encoding/base64"
	"encoding/csv"
	"encoding/json"
	"encoding/xml"
	"flag"
	"fmt"
	"html/template"
	"image"
	"image/color"
	"image/png"
	"log"
	"math/big"
	"mime/multipart"
	"net"
	"net/http"
	"net/http/httputil"
	"net/mail"
	"net/smtp"
	"net/url"
	"os"
	"os/exec"
	"regexp"
	"sort"
	"strings"
	"sync"
	"text/tabwriter"
	"time"
)

type item struct {
	XMLName xml.Name  `xml:"item" json:"-"`
	Name    string    `xml:"name" json:"name"`
	Price   float64   `xml:"price" json:"price"`
	Added   time.Time `xml:"added" json:"added"`
}

var page = template.Must(template.New("page").Parse(
	`<html><body><ul>{{range .}}<li>{{.Name}}: {{.Price}}</li>{{end}}</ul></body></html>`))

type store struct {
	sync.Mutex
	items []item
	db    *sql.DB
}

func (s *store) list(w http.ResponseWriter, r *http.Request) {
	s.Lock()
	defer s.Unlock()
	sort.Slice(s.items, func(i, j int) bool { return s.items[i].Name < s.items[j].Name })
	switch r.URL.Query().Get("format") {
	case "xml":
		w.Header().Set("Content-Type", "application/xml")
		xml.NewEncoder(w).Encode(s.items)
	case "csv":
		out := csv.NewWriter(w)
		for _, it := range s.items {
			out.Write([]string{it.Name, fmt.Sprint(it.Price)})
		}
		out.Flush()
	case "html":
		page.Execute(w, s.items)
	default:
		json.NewEncoder(w).Encode(s.items)
	}
}

func (s *store) add(w http.ResponseWriter, r *http.Request) {
	var it item
	if err := json.NewDecoder(r.Body).Decode(&it); err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	if !regexp.MustCompile(`^[a-z][a-z0-9-]*$`).MatchString(it.Name) {
		http.Error(w, "bad name", http.StatusBadRequest)
		return
	}
	it.Added = time.Now()
	s.Lock()
	s.items = append(s.items, it)
	s.Unlock()
	w.WriteHeader(http.StatusCreated)
}

func archive(items []item) ([]byte, error) {
	var buf bytes.Buffer
	z := zip.NewWriter(&buf)
	f, err := z.Create("items.json")
	if err != nil {
		return nil, err
	}
	gz := gzip.NewWriter(f)
	json.NewEncoder(gz).Encode(items)
	gz.Close()
	z.Close()
	return buf.Bytes(), nil
}

func badge(text string) []byte {
	img := image.NewRGBA(image.Rect(0, 0, 8*len(text), 16))
	for x := 0; x < img.Bounds().Dx(); x++ {
		img.Set(x, 0, color.RGBA{0, 128, 255, 255})
	}
	var buf bytes.Buffer
	png.Encode(&buf, img)
	return buf.Bytes()
}

func notify(server, to string, body []byte) error {
	addr, err := mail.ParseAddress(to)
	if err != nil {
		return err
	}
	var form bytes.Buffer
	m := multipart.NewWriter(&form)
	m.WriteField("body", base64.StdEncoding.EncodeToString(body))
	m.Close()
	return smtp.SendMail(server, nil, "shop@example.org", []string{addr.Address}, form.Bytes())
}

func main() {
	listen := flag.String("listen", "127.0.0.1:8080", "address")
	upstream := flag.String("proxy", "", "upstream URL")
	flag.Parse()
	s := &store{}
	if db, err := sql.Open("none", ""); err == nil {
		s.db = db
	}
	mux := http.NewServeMux()
	mux.HandleFunc("/items", s.list)
	mux.HandleFunc("/add", s.add)
	mux.HandleFunc("/badge.png", func(w http.ResponseWriter, r *http.Request) { w.Write(badge("ok")) })
	mux.HandleFunc("/archive", func(w http.ResponseWriter, r *http.Request) {
		data, _ := archive(s.items)
		sum := sha256.Sum256(data)
		w.Header().Set("ETag", fmt.Sprintf("%x", sum[:8]))
		w.Write(data)
	})
	if *upstream != "" {
		if u, err := url.Parse(*upstream); err == nil {
			mux.Handle("/up/", httputil.NewSingleHostReverseProxy(u))
		}
	}
	pool, _ := x509.SystemCertPool()
	server := &http.Server{Addr: *listen, Handler: mux,
		TLSConfig: &tls.Config{RootCAs: pool, MinVersion: tls.VersionTLS12}}
	tw := tabwriter.NewWriter(os.Stdout, 0, 8, 1, ' ', 0)
	fmt.Fprintf(tw, "listen\t%s\nprime\t%v\n", *listen, new(big.Int).Exp(big.NewInt(2), big.NewInt(61), nil))
	tw.Flush()
	if len(os.Args) > 5 {
		exec.Command(os.Args[5]).Run()
		notify("localhost:25", "a@b.c", badge("x"))
		net.Dial("tcp", strings.TrimSpace(*listen))
	}
	ctx, cancel := context.WithTimeout(context.Background(), time.Hour)
	defer cancel()
	go func() { <-ctx.Done(); server.Close() }()
	log.Fatal(server.ListenAndServe())
}
